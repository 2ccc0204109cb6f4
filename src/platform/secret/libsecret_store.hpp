#pragma once
// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
// Items use the schema "com.ledgerlark.app" with one string attribute `account`,
// so items of other applications are never matched. There is no fallback: when
// no Secret Service answers, every call fails with an error that names it.
#include "platform/secret/secret_store.hpp"

namespace ledgerlark::platform::secret {

inline constexpr const char* kSchemaName = "com.ledgerlark.app";
inline constexpr const char* kAccountAttribute = "account";

class LibsecretStore final : public SecretStore {
public:
    std::expected<void, std::string> store(std::string_view account, std::string_view secret) const override;
    std::expected<std::optional<std::string>, std::string> load(std::string_view account) const override;
    std::expected<void, std::string> remove(std::string_view account) const override;
};

// The process's Secret Service store, shared.
const SecretStore& system_secret_store();

}  // namespace ledgerlark::platform::secret
