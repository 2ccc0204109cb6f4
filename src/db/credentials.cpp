#include "db/credentials.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ledgerlark::db {

namespace {

constexpr std::string_view kUpsertMarker =
    "INSERT INTO credentials (provider_id, value, updated_at) VALUES (?, '', datetime('now')) "
    "ON CONFLICT (provider_id) DO UPDATE SET value = '', updated_at = datetime('now')";
constexpr std::string_view kSelectValue = "SELECT value FROM credentials WHERE provider_id = ?";
constexpr std::string_view kCount = "SELECT COUNT(*) FROM credentials WHERE provider_id = ?";
constexpr std::string_view kDelete = "DELETE FROM credentials WHERE provider_id = ?";
constexpr std::string_view kRestore =
    "INSERT INTO credentials (provider_id, value, updated_at) VALUES (?, ?, datetime('now'))";
constexpr std::string_view kUndoFailedFormat = "{} (and undoing the first half failed: {})";

// Overwrites a copy of a key when it goes out of scope.
struct ClearedOnExit {
    std::optional<std::string>& text;
    ~ClearedOnExit() {
        if (text) std::fill(text->begin(), text->end(), '\0');
    }
};

DbError secret_error(std::string message) { return DbError{0, std::move(message)}; }

DbResult<std::optional<std::string>> row_value(const DbPool& pool, std::string_view provider_id) {
    return pool.fetch_optional(kSelectValue, [](const Statement& s) { return s.text(0); }, provider_id);
}

}  // namespace

DbResult<void> store_credential(const DbPool& pool, const SecretStore& secrets, std::string_view provider_id,
                                std::string_view credential) {
    auto before = row_value(pool, provider_id);
    if (!before) return std::unexpected(std::move(before.error()));
    // The item this store replaces, so that a row that cannot be written leaves
    // the key as it was. Nothing is changed when it cannot be read.
    auto previous = secrets.load(provider_id);
    if (!previous) return std::unexpected(secret_error(std::move(previous.error())));
    const ClearedOnExit cleared{*previous};
    if (auto r = secrets.store(provider_id, credential); !r) return std::unexpected(secret_error(r.error()));
    auto marked = pool.execute(kUpsertMarker, provider_id);
    if (marked) return marked;
    auto undone = *previous ? secrets.store(provider_id, **previous) : secrets.remove(provider_id);
    if (!undone)
        marked.error().message = fmt::format(fmt::runtime(kUndoFailedFormat), marked.error().message, undone.error());
    return marked;
}

std::expected<std::optional<std::string>, std::string> read_credential(const DbPool& pool,
                                                                       const SecretStore& secrets,
                                                                       std::string_view provider_id) {
    auto row = row_value(pool, provider_id);
    if (!row) return std::unexpected(std::move(row.error().message));
    if (!*row) return std::optional<std::string>();
    if (!(*row)->empty()) return std::move(*row);  // stored in clear by an earlier version
    auto secret = secrets.load(provider_id);
    if (!secret) return std::unexpected(std::move(secret.error()));
    if (!*secret) return std::unexpected(fmt::format(fmt::runtime(kMissingSecretFormat), provider_id));
    return std::move(*secret);
}

std::optional<std::string> load_credential(const DbPool& pool, const SecretStore& secrets,
                                           std::string_view provider_id) {
    auto read = read_credential(pool, secrets, provider_id);
    if (!read) return std::nullopt;
    return std::move(*read);
}

bool credential_exists(const DbPool& pool, std::string_view provider_id) {
    auto count = pool.fetch_optional(kCount, [](const Statement& s) { return s.integer(0); }, provider_id);
    return count && *count && **count > 0;
}

DbResult<void> remove_credential(const DbPool& pool, const SecretStore& secrets, std::string_view provider_id) {
    auto before = row_value(pool, provider_id);
    if (!before) return std::unexpected(std::move(before.error()));
    if (*before) {
        if (auto r = pool.execute(kDelete, provider_id); !r) return r;
    }
    auto removed = secrets.remove(provider_id);
    if (removed) return {};
    auto failed = secret_error(std::move(removed.error()));
    if (*before) {
        if (auto restored = pool.execute(kRestore, provider_id, **before); !restored)
            failed.message = fmt::format(fmt::runtime(kUndoFailedFormat), failed.message, restored.error().message);
    }
    return std::unexpected(std::move(failed));
}

}  // namespace ledgerlark::db
