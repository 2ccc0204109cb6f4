#pragma once
// An in-memory SecretStore for tests, with switches that make calls fail the way
// an absent or broken Secret Service would.
#include <map>
#include <mutex>

#include "platform/secret/secret_store.hpp"

namespace ledgerlark::platform::secret {

class MemorySecretStore final : public SecretStore {
public:
    std::expected<void, std::string> store(std::string_view account, std::string_view secret) const override;
    std::expected<std::optional<std::string>, std::string> load(std::string_view account) const override;
    std::expected<void, std::string> remove(std::string_view account) const override;

    // While set, every call fails with this text.
    void fail_with(std::optional<std::string> message);
    // Direct access, as if the item were changed outside the application.
    void erase(std::string_view account);
    std::optional<std::string> peek(std::string_view account) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string, std::less<>> items_;
    std::optional<std::string> failure_;
};

}  // namespace ledgerlark::platform::secret
