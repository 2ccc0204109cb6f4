#include "platform/secret/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <utility>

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

// Whether an error comes from a connection that outlived its Secret Service: a
// keyring daemon that ended (and maybe was started again) leaves libsecret's
// shared connection with a session and a bus name that no longer exist. A time-out
// is not one of them: trying again would only double the wait.
bool stale_connection(const GError* error) {
    if (!error) return false;
    if (error->domain == G_DBUS_ERROR)
        return error->code != G_DBUS_ERROR_TIMEOUT && error->code != G_DBUS_ERROR_TIMED_OUT;
    return error->domain == G_IO_ERROR && (error->code == G_IO_ERROR_DBUS_ERROR || error->code == G_IO_ERROR_CLOSED);
}

// Runs one call; when it fails on a stale connection, drops libsecret's shared
// connection and runs it once more on a new one.
template <typename Call>
auto with_fresh_connection_on_stale(Call call) {
    GError* error = nullptr;
    auto result = call(&error);
    if (!stale_connection(error)) return std::pair(std::move(result), error);
    g_error_free(error);
    error = nullptr;
    secret_service_disconnect();
    result = call(&error);
    return std::pair(std::move(result), error);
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
    auto [ok, error] = with_fresh_connection_on_stale([&](GError** e) {
        return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                          e, kAccountAttribute, acct.c_str(), nullptr);
    });
    // Overwrite our copy before it is freed.
    std::fill(value.begin(), value.end(), '\0');
    if (!ok || error) return std::unexpected(failure("store", error));
    return {};
}

std::expected<std::optional<std::string>, std::string> LibsecretStore::load(std::string_view account) const {
    const std::string acct(account);
    auto [found, error] = with_fresh_connection_on_stale([&](GError** e) -> gchar* {
        gchar* text = secret_password_lookup_sync(schema(), nullptr, e, kAccountAttribute, acct.c_str(), nullptr);
        if (text && *e) {
            secret_password_free(text);
            return nullptr;
        }
        return text;
    });
    if (error) return std::unexpected(failure("lookup", error));
    if (!found) return std::optional<std::string>{};
    std::string out(found);
    secret_password_free(found);  // clears the memory before freeing it
    return std::optional<std::string>(std::move(out));
}

std::expected<void, std::string> LibsecretStore::remove(std::string_view account) const {
    const std::string acct(account);
    // FALSE with no error means there was nothing to delete.
    auto [cleared, error] = with_fresh_connection_on_stale([&](GError** e) {
        return secret_password_clear_sync(schema(), nullptr, e, kAccountAttribute, acct.c_str(), nullptr);
    });
    (void)cleared;
    if (error) return std::unexpected(failure("delete", error));
    return {};
}

const SecretStore& system_secret_store() {
    static const LibsecretStore store;
    return store;
}

}  // namespace ledgerlark::platform::secret
