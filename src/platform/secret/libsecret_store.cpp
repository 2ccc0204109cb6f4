#include "platform/secret/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace ledgerlark::platform::secret {

namespace {

constexpr std::string_view kServiceName = "Secret Service (org.freedesktop.secrets)";

const SecretSchema* schema() {
    static const SecretSchema s = {
        kSchemaName,
        SECRET_SCHEMA_NONE,
        {{kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

std::string failure(std::string_view action, GError* error) {
    std::string text = fmt::format("{} {} failed: {}", kServiceName, action,
                                   error && error->message ? error->message : "unknown error");
    if (error) g_error_free(error);
    return text;
}

}  // namespace

std::expected<void, std::string> LibsecretStore::store(std::string_view account, std::string_view secret) const {
    const std::string acct(account);
    const std::string label = fmt::format("Ledgerlark credential ({})", acct);
    // libsecret takes the secret as a NUL-terminated text; a credential with an
    // embedded NUL cannot be stored faithfully, so refuse it rather than cut it.
    if (secret.find('\0') != std::string_view::npos)
        return std::unexpected(fmt::format("{} store failed: the credential contains a NUL byte", kServiceName));
    std::string value(secret);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, &error, kAccountAttribute, acct.c_str(), nullptr);
    // Overwrite our copy before it is freed.
    std::fill(value.begin(), value.end(), '\0');
    if (!ok || error) return std::unexpected(failure("store", error));
    return {};
}

std::expected<std::optional<std::string>, std::string> LibsecretStore::load(std::string_view account) const {
    const std::string acct(account);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, kAccountAttribute, acct.c_str(), nullptr);
    if (error) {
        if (found) secret_password_free(found);
        return std::unexpected(failure("lookup", error));
    }
    if (!found) return std::optional<std::string>{};
    std::string out(found);
    secret_password_free(found);  // clears the memory before freeing it
    return std::optional<std::string>(std::move(out));
}

std::expected<void, std::string> LibsecretStore::remove(std::string_view account) const {
    const std::string acct(account);
    GError* error = nullptr;
    // FALSE with no error means there was nothing to delete.
    (void)secret_password_clear_sync(schema(), nullptr, &error, kAccountAttribute, acct.c_str(), nullptr);
    if (error) return std::unexpected(failure("delete", error));
    return {};
}

const SecretStore& system_secret_store() {
    static const LibsecretStore store;
    return store;
}

}  // namespace ledgerlark::platform::secret
