#include "machine/opencode_db_key.hpp"

#include <sys/stat.h>

#include <vector>

#include "machine/key_files.hpp"
#include "platform/core/log.hpp"
#include "platform/core/unicode_text.hpp"
#include "platform/core/utf8.hpp"
#include "platform/files/sqlite_header.hpp"
#include "platform/json/strict.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace ledgerlark::machine {
namespace {

constexpr std::string_view kIntegration = "opencode";
constexpr std::string_view kKeyType = "key";
constexpr int kBusyTimeoutMs = 1000;
constexpr std::string_view kHasTable = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?";
constexpr std::string_view kHasColumn = "SELECT count(*) FROM pragma_table_info(?) WHERE name = ?";
// OpenCode's own choice first: the active credential, then the newest.
constexpr std::string_view kCredentialQuery =
    "SELECT value FROM credential WHERE integration_id = ? ORDER BY active DESC, time_created DESC, id DESC";
constexpr std::string_view kSecretQuery =
    "SELECT s.value, c.value FROM credential AS c LEFT JOIN credential_secret AS s ON s.credential_id = c.id "
    "WHERE c.integration_id = ? ORDER BY c.active DESC, c.time_created DESC, c.id DESC";

using platform::sqlite::Connection;

bool count_positive(Connection& db, std::string_view sql, std::string_view a, std::string_view b = {}) {
    auto row = b.empty() ? db.fetch_optional(sql, [](const auto& st) { return st.integer(0); }, std::string(a))
                         : db.fetch_optional(sql, [](const auto& st) { return st.integer(0); }, std::string(a),
                                             std::string(b));
    return row && *row && **row > 0;
}

// The key of a stored value: {"type": "key", "key": "..."} with a non-empty key,
// or (a secret kept apart) the bare text.
std::optional<std::string> key_of(const std::optional<std::string>& value, bool bare_allowed) {
    if (!value || !platform::is_valid_utf8(*value)) return std::nullopt;
    if (auto doc = json::parse(*value); doc && doc->is_object()) {
        const auto type = doc->find("type");
        const auto key = doc->find("key");
        if (type == doc->end() || !type->is_string() || type->get<std::string>() != kKeyType) return std::nullopt;
        if (key == doc->end() || !key->is_string() || key->get<std::string>().empty()) return std::nullopt;
        return key->get<std::string>();
    }
    if (!bare_allowed) return std::nullopt;
    auto bare = platform::trim_unicode(*value);
    if (bare.empty()) return std::nullopt;
    return std::string(bare);
}

}  // namespace

std::optional<std::string> opencode_key_from_db(const std::filesystem::path& db_file) {
    const auto& log = log::get(kKeyFileLogTarget);
    struct stat st {};
    if (::stat(db_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        log.debug("auto_detect: {} not read: not a regular file", db_file.string());
        return std::nullopt;
    }
    using platform::sqlite::OpenMode;
    const auto mode = platform::sqlite_needs_immutable_open(db_file) ? OpenMode::read_only_immutable : OpenMode::read_only;
    auto conn = Connection::open(db_file, mode, 4);
    if (!conn || !(*conn)->set_busy_timeout(kBusyTimeoutMs)) return std::nullopt;
    Connection& db = **conn;
    if (!count_positive(db, kHasTable, "credential")) return std::nullopt;
    const bool apart = count_positive(db, kHasTable, "credential_secret") &&
                       count_positive(db, kHasColumn, "credential_secret", "credential_id") &&
                       count_positive(db, kHasColumn, "credential_secret", "value");
    using Values = std::pair<std::optional<std::string>, std::optional<std::string>>;
    auto rows = apart ? db.fetch_all(kSecretQuery,
                                     [](const auto& s) { return Values{s.optional_text(0), s.optional_text(1)}; },
                                     std::string(kIntegration))
                      : db.fetch_all(kCredentialQuery, [](const auto& s) { return Values{{}, s.optional_text(0)}; },
                                     std::string(kIntegration));
    if (!rows) {
        log.debug("auto_detect: {} not read: {}", db_file.string(), rows.error().message);
        return std::nullopt;
    }
    for (const auto& [secret, value] : *rows) {
        if (auto key = key_of(secret, true)) return key;
        if (auto key = key_of(value, false)) return key;
    }
    return std::nullopt;
}

}  // namespace ledgerlark::machine
