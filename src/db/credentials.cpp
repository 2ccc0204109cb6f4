#include "db/credentials.hpp"

namespace ledgerlark::db {

namespace {

constexpr std::string_view kUpsertMarker =
    "INSERT INTO credentials (provider_id, value, updated_at) VALUES (?, '', datetime('now')) "
    "ON CONFLICT (provider_id) DO UPDATE SET value = '', updated_at = datetime('now')";
constexpr std::string_view kSelectValue = "SELECT value FROM credentials WHERE provider_id = ?";
constexpr std::string_view kCount = "SELECT COUNT(*) FROM credentials WHERE provider_id = ?";
constexpr std::string_view kDelete = "DELETE FROM credentials WHERE provider_id = ?";

DbError secret_error(std::string message) { return DbError{0, std::move(message)}; }

}  // namespace

DbResult<void> store_credential(const DbPool& pool, const SecretStore& secrets, std::string_view provider_id,
                                std::string_view credential) {
    if (auto r = secrets.store(provider_id, credential); !r) return std::unexpected(secret_error(r.error()));
    return pool.execute(kUpsertMarker, provider_id);
}

std::optional<std::string> load_credential(const DbPool& pool, const SecretStore& secrets,
                                           std::string_view provider_id) {
    auto row = pool.fetch_optional(kSelectValue, [](const Statement& s) { return s.text(0); }, provider_id);
    if (!row || !*row) return std::nullopt;
    if (!(*row)->empty()) return std::move(**row);  // stored in clear by an earlier version
    auto secret = secrets.load(provider_id);
    if (!secret) return std::nullopt;
    return std::move(*secret);
}

bool credential_exists(const DbPool& pool, std::string_view provider_id) {
    auto count = pool.fetch_optional(kCount, [](const Statement& s) { return s.integer(0); }, provider_id);
    return count && *count && **count > 0;
}

DbResult<void> remove_credential(const DbPool& pool, const SecretStore& secrets, std::string_view provider_id) {
    if (auto r = pool.execute(kDelete, provider_id); !r) return r;
    if (auto r = secrets.remove(provider_id); !r) return std::unexpected(secret_error(r.error()));
    return {};
}

}  // namespace ledgerlark::db
