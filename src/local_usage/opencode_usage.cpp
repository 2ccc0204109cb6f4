// OpenCode's recorded costs and tokens: the assistant messages created inside the
// window, from its SQLite databases (opencode.db and one opencode-<channel>.db per
// other release channel, or the one OPENCODE_DB names), else from the JSON files
// of installs from before the database. All of them belong to OpenCode and are
// only read.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <algorithm>
#include <memory>

#include "local_usage/line_filter.hpp"
#include "local_usage/line_parser.hpp"
#include "local_usage/log_records.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/tree_walk.hpp"
#include "platform/files/foreign_file.hpp"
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
    if (auto named = env.get(machine::kOpenCodeDatabaseVariable)) return std::filesystem::path(*named);
    const auto dir = machine::opencode_data_dir(env, platform::home_dir(env));
    if (!dir) return std::nullopt;
    return *dir / machine::kOpenCodeDatabaseFile;
}

std::vector<std::filesystem::path> opencode_db_paths(const platform::Environment& env) {
    if (auto named = env.get(machine::kOpenCodeDatabaseVariable)) return {std::filesystem::path(*named)};
    std::vector<std::filesystem::path> out;
    const auto dir = machine::opencode_data_dir(env, platform::home_dir(env));
    if (!dir) return out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == machine::kOpenCodeDatabaseFile ||
            (name.starts_with(machine::kOpenCodeChannelDatabasePrefix) && has_extension(name, "db") &&
             name.size() > machine::kOpenCodeChannelDatabasePrefix.size() + 3))
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Adds one counted message; `data` is its JSON text.
void count_message(LineParser& parser, const OpencodeRowFilter& filter, std::string_view data, bool padded,
                   std::optional<int64_t> cutoff_ms, LookbackUsage& usage) {
    if (!filter.may_count(data, true, true)) return;
    parser.parse(data, padded, [&](const auto& root) {
        const auto m = read_opencode_message(root);
        if (!m || !m->assistant) return;
        if (cutoff_ms && !(m->created_ms && *m->created_ms >= *cutoff_ms)) return;
        usage.input_tokens = add_tokens(usage.input_tokens, m->input);
        usage.output_tokens = add_tokens(usage.output_tokens, m->output);
        if (!(m->cost > 0)) return;
        usage.cost_usd += m->cost;
        if (m->from_zen) usage.cost_zen += m->cost;
    });
}

// One database's messages created inside the window; the reason on failure, when
// what it gave is dropped.
std::string read_database(const std::string& path, int64_t cutoff, ReaderReport& report) {
    const auto immutable = wants_immutable(path);
    if (!immutable) return fmt::format("Failed to open {}: {}", path, immutable.error());
    sqlite3* raw_db = nullptr;
    const int rc = sqlite3_open_v2(file_uri(path, *immutable).c_str(), &raw_db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw_db);
    if (rc != SQLITE_OK)
        return fmt::format("Failed to open {}: {}", path, raw_db ? sqlite3_errmsg(raw_db) : sqlite3_errstr(rc));
    ++report.files_opened;
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), kMessageQuery, -1, &raw_stmt, nullptr) != SQLITE_OK)
        return fmt::format("Failed to query message table: {}", sqlite3_errmsg(db.get()));
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw_stmt);
    if (sqlite3_bind_int64(stmt.get(), 1, cutoff) != SQLITE_OK)
        return fmt::format("Failed to read messages: {}", sqlite3_errmsg(db.get()));
    const OpencodeRowFilter filter;
    LineParser parser;
    LookbackUsage usage;
    while (true) {
        const int step = sqlite3_step(stmt.get());
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) return sqlite3_errmsg(db.get());
        if (sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) return "message data is not text";
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        const std::string_view data(text ? text : "", size_t(sqlite3_column_bytes(stmt.get(), 0)));
        report.bytes_read += data.size();
        if (!data.empty() && !simdjson::validate_utf8(data.data(), data.size()))
            return "message data is not valid UTF-8";
        count_message(parser, filter, data, false, std::nullopt, usage);
    }
    auto& u = report.usage;
    u.input_tokens = add_tokens(u.input_tokens, usage.input_tokens);
    u.output_tokens = add_tokens(u.output_tokens, usage.output_tokens);
    u.cost_usd += usage.cost_usd;
    u.cost_zen += usage.cost_zen;
    return {};
}

// Installs from before the database: one JSON file per message under
// storage/message/<session>/; a file that cannot be read or is not UTF-8 is
// passed over.
void read_message_files(const std::filesystem::path& messages_dir, int64_t cutoff, ReaderReport& report) {
    std::vector<std::string> files;
    walk_regular_files(messages_dir.string(), [&](int, std::string_view name, const std::string& path) {
        if (has_extension(name, "json")) files.push_back(path);
    });
    std::sort(files.begin(), files.end());
    const OpencodeRowFilter filter;
    LineParser parser;
    for (const auto& path : files) {
        auto text = platform::read_foreign_file(path);
        if (!text) continue;
        ++report.files_opened;
        report.bytes_read += text->size();
        if (!simdjson::validate_utf8(text->data(), text->size())) continue;
        count_message(parser, filter, trim_line(*text), false, cutoff, report.usage);
    }
}

}  // namespace

ReaderReport scan_opencode_messages(uint32_t window_days, const ReadContext& ctx) {
    ReaderReport report;
    report.usage.window_days = clamp_window_days(window_days);
    const int64_t cutoff = lookback_cutoff_ms(ctx.clock.now(), report.usage.window_days);
    const auto named = opencode_db_path(ctx.env);
    if (!named) {
        report.failure = "HOME not set";
        return report;
    }
    std::vector<std::string> databases;
    for (const auto& p : opencode_db_paths(ctx.env)) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) databases.push_back(p.string());
    }
    if (databases.empty()) {
        const auto dir = machine::opencode_data_dir(ctx.env, platform::home_dir(ctx.env));
        const auto messages = dir ? *dir / machine::kOpenCodeMessageStorageDir : std::filesystem::path();
        struct stat st;
        if (!ctx.env.get(machine::kOpenCodeDatabaseVariable) && dir && ::stat(messages.c_str(), &st) == 0) {
            read_message_files(messages, cutoff, report);
        } else {
            report.failure = fmt::format("OpenCode database not found at {}", named->string());
        }
    }
    // A channel's database that cannot be read leaves the others counted; the
    // read fails only when none could be.
    size_t failed = 0;
    for (const auto& path : databases) {
        const auto error = read_database(path, cutoff, report);
        if (error.empty()) continue;
        ++failed;
        if (databases.size() == 1) {
            report.failure = error;
        } else {
            log::get(kLogTarget).debug("{}: {}", kLogPrefix, error);
            if (failed == databases.size()) report.failure = error;
        }
    }
    report.usage.total_tokens = add_tokens(report.usage.input_tokens, report.usage.output_tokens);
    return report;
}

LookbackUsage opencode_local_usage(uint32_t window_days, const ReadContext& ctx) {
    return usage_or_zero(kLogPrefix, window_days, [&] { return scan_opencode_messages(window_days, ctx); });
}

}  // namespace ledgerlark::local_usage
