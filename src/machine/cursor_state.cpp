#include "machine/cursor_state.hpp"

#include <sys/stat.h>

#include "platform/core/log.hpp"
#include "platform/core/utf8.hpp"
#include "platform/files/sqlite_header.hpp"
#include "platform/files/user_home.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace ledgerlark::machine {
namespace {

// The Cursor client's log target: the token read is part of that client's story.
constexpr std::string_view kLogTarget = "ledgerlark_lib::providers::cursor";
constexpr std::string_view kStateDbRelative = "Cursor/User/globalStorage/state.vscdb";
constexpr std::string_view kTokenQuery = "SELECT typeof(value), value FROM ItemTable WHERE key = ?";
constexpr std::string_view kTokenKey = "cursorAuth/accessToken";
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

std::optional<std::filesystem::path> cursor_state_db_path(const platform::Environment& env) {
    // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
    if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/' && platform::is_valid_utf8(*xdg))
        return std::filesystem::path(*xdg) / kStateDbRelative;
    if (auto home = platform::user_home(env)) return *home / ".config" / kStateDbRelative;
    return std::nullopt;
}

std::optional<std::string> read_cursor_token(const platform::Environment& env) {
    auto path = cursor_state_db_path(env);
    if (!path) return std::nullopt;
    const auto& log = log::get(kLogTarget);
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        log.debug("Cursor state.vscdb not found at {}", path->string());
        return std::nullopt;
    }
    // SQLite would block opening a FIFO; only a regular file is a database.
    if (!S_ISREG(st.st_mode)) {
        log.debug("Cursor state.vscdb at {} is not a regular file", path->string());
        return std::nullopt;
    }
    using platform::sqlite::OpenMode;
    auto mode = platform::sqlite_needs_immutable_open(*path) ? OpenMode::read_only_immutable : OpenMode::read_only;
    auto conn = platform::sqlite::Connection::open(*path, mode, 1);
    if (!conn) return std::nullopt;
    if (!(*conn)->set_busy_timeout(kBusyTimeoutMs)) return std::nullopt;
    auto row = (*conn)->fetch_optional(
        kTokenQuery,
        [](const platform::sqlite::Statement& st) -> std::optional<std::string> {
            if (st.text(0) != "text") return std::nullopt;
            return st.text(1);
        },
        kTokenKey);
    if (!row || !*row) return std::nullopt;
    return **row;
}

}  // namespace ledgerlark::machine
