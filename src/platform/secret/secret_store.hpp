#pragma once
// A per-user secret store: put or replace, read and delete one secret per account
// name, all under this application's identifier. Failures come back as text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerlark::platform::secret {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Stores or replaces the secret of `account`.
    virtual std::expected<void, std::string> store(std::string_view account, std::string_view secret) const = 0;
    // The secret of `account`, or nothing when there is none.
    virtual std::expected<std::optional<std::string>, std::string> load(std::string_view account) const = 0;
    // Removes the secret of `account`; a missing one is no error.
    virtual std::expected<void, std::string> remove(std::string_view account) const = 0;
};

}  // namespace ledgerlark::platform::secret
