// OpenCode's recorded costs: the assistant messages of its SQLite database created
// inside the window. The database belongs to OpenCode and is only read.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <memory>

#include "local_usage/line_filter.hpp"
#include "local_usage/line_parser.hpp"
#include "local_usage/log_records.hpp"
#include "local_usage/readers.hpp"
#include "platform/core/data_dir.hpp"
#include "machine/opencode_home.hpp"

namespace ledgerlark::local_usage {
namespace {

constexpr std::string_view kLogPrefix = "opencode lookback";
constexpr const char* kMessageQuery = "SELECT data FROM message WHERE time_created >= ?1";
constexpr int kBusyTimeoutMs = 1000;
constexpr size_t kSqliteHeaderBytes = 100;
constexpr size_t kHeaderWriteVersion = 18;  // 2 in both version bytes means WAL mode
constexpr size_t kHeaderReadVersion = 19;

// file: URI of a path with every byte that could end or change the path (?, #, %,
// anything outside the unreserved set) percent-encoded.
std::string file_uri(const std::string& path, bool immutable) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            uri += char(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
    return uri;
}

// A database in WAL mode without its -wal file is opened as immutable, so that
// reading it creates no -wal or -shm file beside it. Fails when the file is not
// a regular file (SQLite would block on a FIFO).
std::expected<bool, std::string> wants_immutable(const std::string& path) {
    std::string error;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("not a regular file"));
    }
    unsigned char header[kSqliteHeaderBytes];
    const ssize_t n = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    const bool wal = n == ssize_t(sizeof header) && header[kHeaderWriteVersion] == 2 && header[kHeaderReadVersion] == 2;
    struct stat wal_st;
    return wal && ::lstat((path + "-wal").c_str(), &wal_st) != 0 && errno == ENOENT;
}

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

}  // namespace

std::optional<std::filesystem::path> opencode_db_path(const platform::Environment& env) {
    const auto dir = machine::opencode_data_dir(env, platform::home_dir(env));
    if (!dir) return std::nullopt;
    return *dir / machine::kOpenCodeDatabaseFile;
}

ReaderReport scan_opencode_messages(uint32_t window_days, const ReadContext& ctx) {
    ReaderReport report;
    report.usage.window_days = clamp_window_days(window_days);
    const int64_t cutoff = lookback_cutoff_ms(ctx.clock.now(), report.usage.window_days);
    const auto db_path = opencode_db_path(ctx.env);
    if (!db_path) {
        report.failure = "HOME not set";
        return report;
    }
    const std::string path = db_path->string();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        report.failure = fmt::format("OpenCode database not found at {}", path);
        return report;
    }
    const auto immutable = wants_immutable(path);
    if (!immutable) {
        report.failure = fmt::format("Failed to open {}: {}", path, immutable.error());
        return report;
    }
    sqlite3* raw_db = nullptr;
    const int rc = sqlite3_open_v2(file_uri(path, *immutable).c_str(), &raw_db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw_db);
    if (rc != SQLITE_OK) {
        report.failure = fmt::format("Failed to open {}: {}", path, raw_db ? sqlite3_errmsg(raw_db) : sqlite3_errstr(rc));
        return report;
    }
    report.files_opened = 1;
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), kMessageQuery, -1, &raw_stmt, nullptr) != SQLITE_OK) {
        report.failure = fmt::format("Failed to query message table: {}", sqlite3_errmsg(db.get()));
        return report;
    }
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw_stmt);
    if (sqlite3_bind_int64(stmt.get(), 1, cutoff) != SQLITE_OK) {
        report.failure = fmt::format("Failed to read messages: {}", sqlite3_errmsg(db.get()));
        return report;
    }
    const OpencodeRowFilter filter;
    LineParser parser;
    auto& usage = report.usage;
    while (true) {
        const int step = sqlite3_step(stmt.get());
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            report.failure = sqlite3_errmsg(db.get());
            return report;
        }
        if (sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) {
            report.failure = "message data is not text";
            return report;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        const std::string_view data(text ? text : "", size_t(sqlite3_column_bytes(stmt.get(), 0)));
        report.bytes_read += data.size();
        if (!data.empty() && !simdjson::validate_utf8(data.data(), data.size())) {
            report.failure = "message data is not valid UTF-8";
            return report;
        }
        if (!filter.may_count(data, true, true)) continue;
        parser.parse(data, false, [&](const auto& root) {
            const auto m = read_opencode_message(root);
            if (!m || !m->assistant || !(m->cost > 0)) return;
            usage.cost_usd += m->cost;
            if (m->from_zen) usage.cost_zen += m->cost;
        });
    }
    return report;
}

LookbackUsage opencode_local_usage(uint32_t window_days, const ReadContext& ctx) {
    return usage_or_zero(kLogPrefix, window_days, [&] { return scan_opencode_messages(window_days, ctx); });
}

}  // namespace ledgerlark::local_usage
