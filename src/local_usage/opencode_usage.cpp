// OpenCode's recorded costs and tokens: the assistant messages created inside the
// window, from its SQLite databases (opencode.db and one opencode-<channel>.db per
// other release channel, or the one OPENCODE_DB names), else from the JSON files
// of installs from before the database. All of them belong to OpenCode and are
// only read.
//
// From 2.0.3 on OpenCode writes messages to session_message (the role in its
// `type` column); the 1.x table `message` stays, frozen at the upgrade, and the
// upgrade copies its messages into session_message under the same ids, so a
// `message` row counts only when session_message has no row of its id. A fork
// copies its parent's settled messages into the new session under ids
// "<event>_<seq>" (its session row names the parent in fork_session_id): those
// copies count nothing. When a 1.x session is continued under 2.x, OpenCode
// copies its messages into session_message under ids of a prefix of their own
// (evt_legacy_backfill_m_<ordinal>_<hash>), with the same session, creation time,
// cost and tokens, and keeps the 1.x rows: such a copy counts only when the 1.x
// table no longer holds an assistant message of its session created at that
// millisecond.
//
// A query that fails on a database that is there (held by OpenCode's writer
// past the wait, damaged) leaves its figures unknown, not zero: the read fails.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <algorithm>
#include <array>
#include <memory>

#include "local_usage/line_filter.hpp"
#include "local_usage/line_parser.hpp"
#include "local_usage/log_records.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/opencode_cache.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/record_cache.hpp"
#include "local_usage/tree_walk.hpp"
#include "platform/files/foreign_file.hpp"
#include "platform/core/data_dir.hpp"
#include "machine/opencode_home.hpp"

namespace ledgerlark::local_usage {
namespace {

constexpr std::string_view kLogPrefix = "opencode lookback";
constexpr std::string_view kMessageTable = "message";
constexpr std::string_view kSessionMessageTable = "session_message";
// The session tables that may name a fork's parent, in the order looked for.
constexpr std::array<std::string_view, 2> kSessionTables = {"session_v2", "session"};
constexpr std::string_view kForkColumn = "fork_session_id";
constexpr std::string_view kUpdatedColumn = "time_updated";
constexpr std::string_view kSessionColumn = "session_id";
// The session table and its running sums of each session's usage, which OpenCode
// moves as each step of a message ends (and back when one is removed): a session
// whose sums moved holds the messages changed in place.
constexpr std::string_view kSumsTable = "session";
constexpr std::array<std::string_view, 6> kSumColumns = {"cost",           "tokens_input",      "tokens_output",
                                                          "tokens_reasoning", "tokens_cache_read", "tokens_cache_write"};
// The ids OpenCode reserves for its copies of 1.x messages (a GLOB pattern: `_`
// is no wildcard there).
constexpr std::string_view kBackfillCopyGlob = "evt_legacy_backfill_m_*";
// session_message rows sort after message rows in the kept state (by rowid
// within each table), the order a whole read sums in.
constexpr int64_t kSecondTableKey = int64_t(1) << 62;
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

// Why a database gave nothing. `unknown`: a query of a database that is there
// failed, so its figures are unknown rather than zero (see query_failure).
struct DbFailure {
    std::string message;
    bool unknown = false;
};

// A failed query. A file that is not a database, or one without the tables and
// columns read (SQLite's generic error), has nothing to count, as before; any
// other failure (busy or locked past the wait, I/O, damage, memory) says
// nothing about what is stored.
DbFailure query_failure(sqlite3* db, std::string message) {
    const int code = sqlite3_errcode(db) & 0xff;
    return {std::move(message), code != SQLITE_NOTADB && code != SQLITE_ERROR};
}

}  // namespace

std::optional<std::filesystem::path> opencode_db_path(const platform::Environment& env) {
    return machine::opencode_db_file(env, platform::home_dir(env));
}

std::vector<std::filesystem::path> opencode_db_paths(const platform::Environment& env) {
    if (machine::opencode_db_named(env)) {
        if (auto named = opencode_db_path(env)) return {*named};
        return {};
    }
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

// A message that counts (an assistant's, created inside the window when
// `cutoff_ms` is given): its tokens and its cost when above 0. `assistant`: the
// row's own column says it is one (session_message), so its data names no role.
std::optional<OpencodeUse> counted_message(LineParser& parser, const OpencodeRowFilter& filter,
                                           std::string_view data, bool padded, std::optional<int64_t> cutoff_ms,
                                           bool assistant = false) {
    if (!assistant && !filter.may_count(data, true, true)) return std::nullopt;
    std::optional<OpencodeUse> use;
    parser.parse(data, padded, [&](const auto& root) {
        const auto m = read_opencode_message(root);
        if (!m || !(assistant || m->assistant)) return;
        if (cutoff_ms && !(m->created_ms && *m->created_ms >= *cutoff_ms)) return;
        use.emplace();
        use->input = m->input;
        use->output = m->output;
        if (!(m->cost > 0)) return;
        use->cost = m->cost;
        use->zen = m->from_zen;
    });
    return use;
}

void add_use(LookbackUsage& usage, const OpencodeUse& u) {
    usage.input_tokens = add_tokens(usage.input_tokens, u.input);
    usage.output_tokens = add_tokens(usage.output_tokens, u.output);
    if (!(u.cost > 0)) return;
    usage.cost_usd += u.cost;
    if (u.zen) usage.cost_zen += u.cost;
}

void count_message(LineParser& parser, const OpencodeRowFilter& filter, std::string_view data, bool padded,
                   std::optional<int64_t> cutoff_ms, LookbackUsage& usage, bool assistant = false) {
    if (const auto use = counted_message(parser, filter, data, padded, cutoff_ms, assistant)) add_use(usage, *use);
}

using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

std::expected<Stmt, DbFailure> prepare(sqlite3* db, const std::string& sql, int64_t value) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return std::unexpected(query_failure(db, fmt::format("Failed to query message table: {}", sqlite3_errmsg(db))));
    Stmt stmt(raw);
    if (sql.find('?') != std::string::npos && sqlite3_bind_int64(raw, 1, value) != SQLITE_OK)
        return std::unexpected(query_failure(db, fmt::format("Failed to read messages: {}", sqlite3_errmsg(db))));
    return stmt;
}

std::expected<Stmt, DbFailure> prepare(sqlite3* db, const std::string& sql, std::string_view text) {
    auto stmt = prepare(db, sql, int64_t(0));
    if (stmt && sqlite3_bind_text(stmt->get(), 1, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return std::unexpected(query_failure(db, fmt::format("Failed to read messages: {}", sqlite3_errmsg(db))));
    return stmt;
}

std::string column_text(sqlite3_stmt* stmt, int col) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return std::string(t ? t : "", size_t(sqlite3_column_bytes(stmt, col)));
}

// Steps through the rows; column `data_col` must be valid UTF-8 text. Returns
// the reason when a row or the query fails.
template <class F>
std::optional<DbFailure> each_row(sqlite3* db, sqlite3_stmt* stmt, int data_col, ReaderReport& report, F&& row) {
    while (true) {
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_DONE) return std::nullopt;
        if (step != SQLITE_ROW) return query_failure(db, sqlite3_errmsg(db));
        if (sqlite3_column_type(stmt, data_col) != SQLITE_TEXT) return DbFailure{"message data is not text"};
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, data_col));
        const std::string_view data(text ? text : "", size_t(sqlite3_column_bytes(stmt, data_col)));
        report.bytes_read += data.size();
        if (!data.empty() && !simdjson::validate_utf8(data.data(), data.size()))
            return DbFailure{"message data is not valid UTF-8"};
        row(data);
    }
}

// One number from a query of one row (0 for NULL).
std::expected<int64_t, DbFailure> query_number(sqlite3* db, const std::string& sql, int64_t value) {
    auto stmt = prepare(db, sql, value);
    if (!stmt) return std::unexpected(stmt.error());
    if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::unexpected(query_failure(db, sqlite3_errmsg(db)));
    return sqlite3_column_int64(stmt->get(), 0);
}

// The columns of the tables a read may use, read in one query. A failed query is
// no answer: taken for "no such table", it would leave tables out of a read that
// then succeeds.
struct Schema {
    std::vector<std::pair<std::string, std::string>> columns;  // table, column

    bool has_table(std::string_view table) const {
        return std::any_of(columns.begin(), columns.end(), [&](const auto& c) { return c.first == table; });
    }
    bool has_column(std::string_view table, std::string_view column) const {
        return std::any_of(columns.begin(), columns.end(),
                           [&](const auto& c) { return c.first == table && c.second == column; });
    }
};

std::expected<Schema, DbFailure> read_schema(sqlite3* db) {
    std::string names;
    for (auto t : {kMessageTable, kSessionMessageTable, kSessionTables[0], kSessionTables[1]})
        names += fmt::format("{}'{}'", names.empty() ? "" : ", ", t);
    auto stmt = prepare(db,
                        fmt::format("SELECT m.name, p.name FROM sqlite_master AS m, pragma_table_info(m.name) AS p "
                                    "WHERE m.type = 'table' AND m.name IN ({})",
                                    names),
                        0);
    if (!stmt) return std::unexpected(stmt.error());
    Schema schema;
    int step;
    while ((step = sqlite3_step(stmt->get())) == SQLITE_ROW)
        schema.columns.emplace_back(column_text(stmt->get(), 0), column_text(stmt->get(), 1));
    if (step != SQLITE_DONE) return std::unexpected(query_failure(db, sqlite3_errmsg(db)));
    return schema;
}

// One table of messages and the SQL that reads it. Table and column names come
// from this file's constants only.
struct MessageTable {
    std::string name;
    int64_t key_offset = 0;  // added to rowids in the kept state
    bool assistant_by_column = false;
    bool has_updated = false;  // a time_updated column, which the kept state reads by
    std::string counts;        // SQL: whether a row may count at all

    std::string rows(bool keyed) const {
        // In rowid order whatever index SQLite picks: the order the kept state sums in.
        return fmt::format("SELECT {}data FROM {} AS m WHERE m.time_created >= ?1 AND {} ORDER BY m.rowid",
                           keyed ? "m.rowid, m.id, m.time_created, " : "", name, counts);
    }
    // Every row changed since, with whether it may count: the rows created since
    // are weighed against the row count.
    std::string changed() const {
        return fmt::format("SELECT m.rowid, m.id, m.time_created, m.data, m.time_updated, ({}) FROM {} AS m "
                           "WHERE m.time_updated >= ?1",
                           counts, name);
    }
    std::string latest_update() const { return fmt::format("SELECT max(time_updated) FROM {}", name); }
    std::string row_count() const { return fmt::format("SELECT count(*) FROM {}", name); }
    // Read by session sums: the rows added after a rowid (the rowid's own order)
    // and the rows of one session (OpenCode's index on session_id), each with
    // whether it may count.
    std::string rows_after() const {
        return fmt::format("SELECT m.rowid, m.id, m.time_created, m.data, ({}) FROM {} AS m WHERE m.rowid > ?1 "
                           "ORDER BY m.rowid",
                           counts, name);
    }
    std::string session_rows() const {
        return fmt::format("SELECT m.rowid, m.id, m.time_created, m.data, ({}) FROM {} AS m WHERE m.{} = ?1", counts,
                           name, kSessionColumn);
    }
    std::string last_row() const { return fmt::format("SELECT rowid, id FROM {} ORDER BY rowid DESC LIMIT 1", name); }
    std::string id_at() const { return fmt::format("SELECT id FROM {} WHERE rowid = ?1", name); }
};

// Whether the changed rows are found by the session table's sums: the table
// keeps them, no other session table stands beside it (whose sessions it would
// not cover), and every message table names its session.
bool reads_by_sums(const Schema& schema) {
    if (schema.has_table(kSessionTables[0]) || !schema.has_column(kSumsTable, "id")) return false;
    for (auto column : kSumColumns)
        if (!schema.has_column(kSumsTable, column)) return false;
    for (auto table : {kMessageTable, kSessionMessageTable})
        if (schema.has_table(table) && !schema.has_column(table, kSessionColumn)) return false;
    return true;
}

// Each session's sums, as text, by session id.
std::expected<std::unordered_map<std::string, std::string>, DbFailure> session_sums(sqlite3* db) {
    std::string columns;
    for (auto column : kSumColumns) columns += fmt::format(", {}", column);
    auto stmt = prepare(db, fmt::format("SELECT id{} FROM {}", columns, kSumsTable), int64_t(0));
    if (!stmt) return std::unexpected(stmt.error());
    std::unordered_map<std::string, std::string> out;
    int step;
    while ((step = sqlite3_step(stmt->get())) == SQLITE_ROW) {
        std::string sums;
        for (int col = 1; col <= int(kSumColumns.size()); ++col) sums += column_text(stmt->get(), col) + '|';
        out.emplace(column_text(stmt->get(), 0), std::move(sums));
    }
    if (step != SQLITE_DONE) return std::unexpected(query_failure(db, sqlite3_errmsg(db)));
    return out;
}

// The tables of one database and the rules they are read by: a kept state read
// under other ones is read again whole.
std::string tables_signature(const std::vector<MessageTable>& tables, bool by_sums) {
    std::string out = by_sums ? "sums\n" : "updated\n";
    for (const auto& t : tables) out += t.name + '\n' + t.counts + '\n' + (t.has_updated ? "1\n" : "0\n");
    return out;
}

// SQL: a session_message row is OpenCode's copy of a 1.x message that the 1.x
// table still holds. The copy keeps the session and the creation time (the 1.x
// row's time_created), and a session's assistant messages are created one after
// the other, so an assistant row of the same session and millisecond is its
// original; a user message of that millisecond is not.
std::string backfill_original_held() {
    return fmt::format(
        "(m.id GLOB '{0}' AND EXISTS (SELECT 1 FROM {1} AS l WHERE l.{2} = m.{2} AND l.time_created = m.time_created "
        "AND CASE WHEN json_valid(l.data) THEN json_extract(l.data, '$.role') END = 'assistant'))",
        kBackfillCopyGlob, kMessageTable, kSessionColumn);
}

// The message tables a database holds, in the order a whole read sums them.
std::vector<MessageTable> message_tables(const Schema& schema) {
    std::vector<MessageTable> out;
    const bool v1 = schema.has_table(kMessageTable), v2 = schema.has_table(kSessionMessageTable);
    if (v1 || !v2) {
        MessageTable t{std::string(kMessageTable), 0, false, schema.has_column(kMessageTable, kUpdatedColumn), "1"};
        // Imported into session_message under the same id: counted there.
        if (v2) t.counts = fmt::format("m.id NOT IN (SELECT id FROM {})", kSessionMessageTable);
        out.push_back(std::move(t));
    }
    if (v2) {
        MessageTable t{std::string(kSessionMessageTable), kSecondTableKey, true,
                       schema.has_column(kSessionMessageTable, kUpdatedColumn), "m.type = 'assistant'"};
        for (auto sessions : kSessionTables) {
            if (!schema.has_column(sessions, kForkColumn)) continue;
            // A fork's copy of its parent's message: "<event>_<seq>" in a session
            // that names a parent.
            t.counts += fmt::format(
                " AND NOT (m.id GLOB ('*_' || m.seq) AND m.session_id IN (SELECT id FROM {} WHERE {} IS NOT NULL))",
                sessions, kForkColumn);
            break;
        }
        if (schema.has_column(kMessageTable, kSessionColumn)) t.counts += " AND NOT " + backfill_original_held();
        out.push_back(std::move(t));
    }
    return out;
}

ResponseDigest message_id(sqlite3_stmt* stmt, int col) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return digest_record({text ? text : "", size_t(sqlite3_column_bytes(stmt, col))}, {});
}

std::expected<uint64_t, DbFailure> row_count(sqlite3* db, const std::vector<MessageTable>& tables) {
    uint64_t rows = 0;
    for (const auto& t : tables) {
        const auto n = query_number(db, t.row_count(), 0);
        if (!n) return std::unexpected(n.error());
        rows += uint64_t(*n);
    }
    return rows;
}

// One changed row's figures put in the kept state in place of what its message
// gave, or taken out where it no longer counts. Columns: rowid, id,
// time_created, data, then whether it may count at `counts_col`. True when it
// counts.
bool apply_row(sqlite3_stmt* s, std::string_view data, int counts_col, const MessageTable& table,
               OpencodeDbState& state, int64_t cutoff, LineParser& parser, const OpencodeRowFilter& filter) {
    const int64_t time_created = sqlite3_column_int64(s, 2);
    const auto id = message_id(s, 1);
    const int64_t key = table.key_offset + sqlite3_column_int64(s, 0);
    const bool may_count = sqlite3_column_int64(s, counts_col) != 0 && time_created >= cutoff;
    auto use = may_count ? counted_message(parser, filter, data, false, std::nullopt, table.assistant_by_column)
                         : std::nullopt;
    if (!use) {
        state.erase_at(id, key);
        return false;
    }
    use->id = id;
    use->created_ms = time_created;
    state.put(key, *use);
    return true;
}

// The kept state's messages brought up to date: those changed since its latest
// update replace what they gave. False when the state cannot be used (rows were
// removed, or one came with an earlier time): the caller reads whole.
std::expected<bool, DbFailure> update_state(sqlite3* db, const std::vector<MessageTable>& tables,
                                            OpencodeDbState& state, int64_t cutoff, ReaderReport& report) {
    const OpencodeRowFilter filter;
    LineParser parser;
    const int64_t before = state.updated_max;
    uint64_t created_since = 0;
    for (const auto& table : tables) {
        auto stmt = prepare(db, table.changed(), before);
        if (!stmt) return std::unexpected(stmt.error());
        const auto failure = each_row(db, stmt->get(), 3, report, [&](std::string_view data) {
            sqlite3_stmt* s = stmt->get();
            state.updated_max = std::max<int64_t>(state.updated_max, sqlite3_column_int64(s, 4));
            created_since += sqlite3_column_int64(s, 2) > before;
            apply_row(s, data, 5, table, state, cutoff, parser, filter);
        });
        if (failure) return std::unexpected(*failure);  // the database itself fails: so would a full read
    }
    // Every row there was and every new one, or some were removed (or one came
    // with an earlier time than the last read's, as a fork's copies, the
    // upgrade's import and the copies of 1.x sessions do): read whole.
    const auto count = row_count(db, tables);
    if (!count) return std::unexpected(count.error());
    if (*count != state.rows + created_since) return false;
    state.rows = *count;
    state.drop_before(cutoff);
    return true;
}

// Each table's last row by rowid (0 and no id for an empty table).
std::expected<std::vector<OpencodeDbState::LastRow>, DbFailure> last_rows(sqlite3* db,
                                                                        const std::vector<MessageTable>& tables) {
    std::vector<OpencodeDbState::LastRow> out;
    for (const auto& table : tables) {
        auto stmt = prepare(db, table.last_row(), int64_t(0));
        if (!stmt) return std::unexpected(stmt.error());
        const int step = sqlite3_step(stmt->get());
        if (step != SQLITE_ROW && step != SQLITE_DONE) return std::unexpected(query_failure(db, sqlite3_errmsg(db)));
        out.push_back(step == SQLITE_ROW ? OpencodeDbState::LastRow{sqlite3_column_int64(stmt->get(), 0),
                                                                    column_text(stmt->get(), 1)}
                                         : OpencodeDbState::LastRow{});
    }
    return out;
}

// Whether each table's last row of the kept state is still there under the same
// rowid and id: not when the table was renumbered (VACUUM renumbers a table
// without an integer key) or its last row was removed and the rowid given again.
std::expected<bool, DbFailure> last_rows_kept(sqlite3* db, const std::vector<MessageTable>& tables,
                                              const OpencodeDbState& state) {
    if (state.last_rows.size() != tables.size()) return false;
    for (size_t i = 0; i < tables.size(); ++i) {
        const auto& last = state.last_rows[i];
        if (last.rowid == 0) continue;
        auto stmt = prepare(db, tables[i].id_at(), last.rowid);
        if (!stmt) return std::unexpected(stmt.error());
        const int step = sqlite3_step(stmt->get());
        if (step != SQLITE_ROW && step != SQLITE_DONE) return std::unexpected(query_failure(db, sqlite3_errmsg(db)));
        if (step == SQLITE_DONE || column_text(stmt->get(), 0) != last.id) return false;
    }
    return true;
}

// The kept state brought up to date by the session sums: the rows added since
// (by rowid) and every row of each session whose sums moved (a message changed
// in place, or removed), each found through an index, never a scan of the
// table. False when the state cannot be used (the tables were renumbered, rows
// were removed, or a counted row came with an earlier time than the newest
// counted, as the upgrade's import does): the caller reads whole.
std::expected<bool, DbFailure> update_by_sums(sqlite3* db, const std::vector<MessageTable>& tables,
                                              OpencodeDbState& state, int64_t cutoff, ReaderReport& report) {
    const auto kept = last_rows_kept(db, tables, state);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return false;
    auto sums = session_sums(db);
    if (!sums) return std::unexpected(sums.error());
    const OpencodeRowFilter filter;
    LineParser parser;
    const int64_t newest_counted = state.created_max;
    uint64_t added = 0;
    bool earlier = false;
    for (size_t i = 0; i < tables.size(); ++i) {
        auto stmt = prepare(db, tables[i].rows_after(), state.last_rows[i].rowid);
        if (!stmt) return std::unexpected(stmt.error());
        const auto failure = each_row(db, stmt->get(), 3, report, [&](std::string_view data) {
            sqlite3_stmt* s = stmt->get();
            ++added;
            state.last_rows[i] = {sqlite3_column_int64(s, 0), column_text(s, 1)};
            if (!apply_row(s, data, 4, tables[i], state, cutoff, parser, filter)) return;
            const int64_t created = sqlite3_column_int64(s, 2);
            earlier = earlier || created <= newest_counted;
            state.created_max = std::max<int64_t>(state.created_max, created);
        });
        if (failure) return std::unexpected(*failure);
    }
    if (earlier) return false;
    for (const auto& [session, moved] : *sums) {
        const auto was = state.session_sums.find(session);
        if (was != state.session_sums.end() && was->second == moved) continue;
        for (const auto& table : tables) {
            auto stmt = prepare(db, table.session_rows(), session);
            if (!stmt) return std::unexpected(stmt.error());
            const auto failure = each_row(db, stmt->get(), 3, report, [&](std::string_view data) {
                if (apply_row(stmt->get(), data, 4, table, state, cutoff, parser, filter))
                    state.created_max = std::max<int64_t>(state.created_max, sqlite3_column_int64(stmt->get(), 2));
            });
            if (failure) return std::unexpected(*failure);
        }
    }
    const auto count = row_count(db, tables);
    if (!count) return std::unexpected(count.error());
    if (*count != state.rows + added) return false;
    state.rows = *count;
    state.session_sums = std::move(*sums);
    state.drop_before(cutoff);
    return true;
}

// A whole read that keeps what each message gave.
std::optional<DbFailure> read_state(sqlite3* db, const std::vector<MessageTable>& tables, bool by_sums,
                                    OpencodeDbState& state, int64_t cutoff, ReaderReport& report) {
    int64_t latest = 0;
    // By time_updated only: finding the latest scans each table.
    for (const auto& table : tables) {
        if (by_sums) break;
        const auto t = query_number(db, table.latest_update(), 0);
        if (!t) return t.error();
        latest = std::max(latest, *t);
    }
    state.by_row.clear();
    state.row_of.clear();
    state.last_rows.clear();
    state.session_sums.clear();
    state.created_max = 0;
    state.cutoff = cutoff;
    state.updated_max = latest;
    state.tables = tables_signature(tables, by_sums);
    if (by_sums) {
        auto last = last_rows(db, tables);
        if (!last) return last.error();
        state.last_rows = std::move(*last);
        auto sums = session_sums(db);
        if (!sums) return sums.error();
        state.session_sums = std::move(*sums);
    }
    const OpencodeRowFilter filter;
    LineParser parser;
    for (const auto& table : tables) {
        auto stmt = prepare(db, table.rows(true), cutoff);
        if (!stmt) return stmt.error();
        const auto failure = each_row(db, stmt->get(), 3, report, [&](std::string_view data) {
            sqlite3_stmt* s = stmt->get();
            auto use = counted_message(parser, filter, data, false, std::nullopt, table.assistant_by_column);
            if (!use) return;
            use->id = message_id(s, 1);
            use->created_ms = sqlite3_column_int64(s, 2);
            state.created_max = std::max(state.created_max, use->created_ms);
            state.put(table.key_offset + sqlite3_column_int64(s, 0), *use);
        });
        if (failure) return failure;
    }
    const auto count = row_count(db, tables);
    if (!count) return count.error();
    state.rows = *count;
    return std::nullopt;
}

// One database's messages created inside the window; the reason on failure, when
// what it gave is dropped. With a cache, only what changed since the last read.
void add_totals(ReaderReport& report, const LookbackUsage& usage) {
    auto& u = report.usage;
    u.input_tokens = add_tokens(u.input_tokens, usage.input_tokens);
    u.output_tokens = add_tokens(u.output_tokens, usage.output_tokens);
    u.cost_usd += usage.cost_usd;
    u.cost_zen += usage.cost_zen;
}

LookbackUsage kept_totals(const OpencodeDbState& state, int64_t cutoff) {
    LookbackUsage usage;
    for (const auto& [rowid, use] : state.by_row)
        if (use.created_ms >= cutoff) add_use(usage, use);
    return usage;
}

// A database not written since a read whose stamp can be trusted gives what it
// gave then, unopened; false when it must be read.
bool read_unchanged(const std::string& path, const std::optional<DbStamp>& stamp, int64_t cutoff, ReaderReport& report,
                    OpencodeCache& cache) {
    auto state = cache.take(path);
    if (!state) return false;
    const bool unchanged = stamp && state->unchanged_while == stamp && cutoff >= state->cutoff;
    if (unchanged) {
        state->drop_before(cutoff);
        add_totals(report, kept_totals(*state, cutoff));
    }
    cache.put(path, std::move(*state));
    return unchanged;
}

// The read with a kept state: brought up to date when it is this file's and was
// read by these tables' rules for a window no larger, else read whole. Nothing
// kept when a table has no time_updated.
std::expected<std::optional<OpencodeDbState>, DbFailure> kept_read(sqlite3* db, const std::vector<MessageTable>& tables,
                                                                 bool by_sums, std::optional<OpencodeDbState> state,
                                                                 const struct stat& st, int64_t cutoff,
                                                                 ReaderReport& report) {
    if (!std::all_of(tables.begin(), tables.end(), [](const MessageTable& t) { return t.has_updated; }))
        return std::nullopt;
    const bool same = state && state->device == uint64_t(st.st_dev) && state->inode == uint64_t(st.st_ino) &&
                      cutoff >= state->cutoff && state->tables == tables_signature(tables, by_sums);
    if (same) {
        const auto updated = by_sums ? update_by_sums(db, tables, *state, cutoff, report)
                                     : update_state(db, tables, *state, cutoff, report);
        if (!updated) return std::unexpected(updated.error());
        if (*updated) return state;
    }
    state.emplace();
    state->device = uint64_t(st.st_dev), state->inode = uint64_t(st.st_ino);
    if (auto failure = read_state(db, tables, by_sums, *state, cutoff, report)) return std::unexpected(*failure);
    return state;
}

std::optional<DbFailure> read_database(const std::string& path, int64_t cutoff, ReaderReport& report,
                                       OpencodeCache* cache) {
    // Taken before anything is read: a write after it changes the stamp.
    const int64_t stamped_at = cache ? cache->now_ns() : 0;
    const auto stamp = cache ? db_stamp(path) : std::nullopt;
    if (cache && read_unchanged(path, stamp, cutoff, report, *cache)) return std::nullopt;
    const auto immutable = wants_immutable(path);
    if (!immutable) return DbFailure{fmt::format("Failed to open {}: {}", path, immutable.error())};
    sqlite3* raw_db = nullptr;
    const int rc = sqlite3_open_v2(file_uri(path, *immutable).c_str(), &raw_db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    Db db(raw_db);
    if (rc != SQLITE_OK)
        return DbFailure{
            fmt::format("Failed to open {}: {}", path, raw_db ? sqlite3_errmsg(raw_db) : sqlite3_errstr(rc))};
    ++report.files_opened;
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // One snapshot for the schema and every query; ended when the database closes.
    sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
    const auto schema = read_schema(db.get());
    if (!schema) return schema.error();
    const auto tables = message_tables(*schema);
    LookbackUsage usage;
    bool kept = false;
    struct stat st;
    if (cache && ::stat(path.c_str(), &st) == 0) {
        // A read that fails puts no state back: the next one is whole.
        auto state = kept_read(db.get(), tables, reads_by_sums(*schema), cache->take(path), st, cutoff, report);
        if (!state) return state.error();
        if (*state) {
            usage = kept_totals(**state, cutoff);
            (*state)->unchanged_while.reset();
            if (stamp && stamp->settled_at(stamped_at)) (*state)->unchanged_while = stamp;
            cache->put(path, std::move(**state));
            kept = true;
        }
    }
    if (!kept) {
        const OpencodeRowFilter filter;
        LineParser parser;
        usage = {};
        for (const auto& table : tables) {
            auto stmt = prepare(db.get(), table.rows(false), cutoff);
            if (!stmt) return stmt.error();
            const auto failure = each_row(db.get(), stmt->get(), 0, report, [&](std::string_view data) {
                count_message(parser, filter, data, false, std::nullopt, usage, table.assistant_by_column);
            });
            if (failure) return failure;
        }
    }
    add_totals(report, usage);
    return std::nullopt;
}

// Installs from before the database: one JSON file per message under
// storage/message/<session>/; a file that cannot be read or is not UTF-8 is
// passed over.
void read_message_files(const std::filesystem::path& messages_dir, int64_t cutoff, ReaderReport& report) {
    std::vector<std::string> files;
    walk_regular_files(messages_dir.string(), [&](const ListedFile& file) {
        if (has_extension(file.name, "json")) files.push_back(file.path);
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
        if (!machine::opencode_db_named(ctx.env) && dir && ::stat(messages.c_str(), &st) == 0) {
            read_message_files(messages, cutoff, report);
        } else {
            report.failure = fmt::format("OpenCode database not found at {}", named->string());
        }
    }
    // A channel's database that cannot be read leaves the others counted; the
    // read fails only when none could be, or when a query of one failed (its
    // figures are unknown, so the sum would be wrong).
    size_t failed = 0;
    for (const auto& path : databases) {
        const auto failure = read_database(path, cutoff, report, ctx.cache ? &ctx.cache->opencode : nullptr);
        if (!failure) continue;
        ++failed;
        if (failure->unknown) {
            report.failure = failure->message;
            report.figures_unknown = true;
            break;
        }
        if (databases.size() == 1) {
            report.failure = failure->message;
        } else {
            log::get(kLogTarget).debug("{}: {}", kLogPrefix, failure->message);
            if (failed == databases.size()) report.failure = failure->message;
        }
    }
    if (ctx.cache) ctx.cache->opencode.keep_only(databases);
    report.usage.total_tokens = add_tokens(report.usage.input_tokens, report.usage.output_tokens);
    return report;
}

LookbackUsage opencode_local_usage(uint32_t window_days, const ReadContext& ctx) {
    return usage_or_zero(kLogPrefix, window_days, [&] { return scan_opencode_messages(window_days, ctx); });
}

std::expected<LookbackUsage, std::string> opencode_lookback(uint32_t window_days, const ReadContext& ctx) {
    std::string unknown;
    const auto usage = usage_or_zero(kLogPrefix, window_days, [&] {
        auto report = scan_opencode_messages(window_days, ctx);
        if (report.figures_unknown) unknown = report.failure;
        return report;
    });
    if (!unknown.empty()) return std::unexpected(std::move(unknown));
    return usage;
}

}  // namespace ledgerlark::local_usage
