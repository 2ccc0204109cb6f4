#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "log_home.hpp"
#include "local_usage/lookback.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/record_cache.hpp"
#include "local_usage/reference/reference_readers.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

using namespace test;

constexpr int64_t kNowMs = 1749945600000;
constexpr int64_t kDayMs = 86400000;

// An OpenCode-shaped database with the given rows (time_created, data); data is
// stored as text unless it is given as a blob.
struct Row {
    int64_t time_created;
    std::string data;
    bool blob = false;
};

void make_db(const std::filesystem::path& path, const std::vector<Row>& rows, bool wal = false) {
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    if (wal) sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE message (id INTEGER PRIMARY KEY, session_id TEXT, time_created INTEGER, data)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO message (time_created, data) VALUES (?, ?)", -1, &st, nullptr);
    for (const auto& r : rows) {
        sqlite3_bind_int64(st, 1, r.time_created);
        if (r.blob)
            sqlite3_bind_blob(st, 2, r.data.data(), int(r.data.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_text(st, 2, r.data.data(), int(r.data.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);  // the last connection of a WAL database removes its -wal file
}

std::string message(std::string_view role, std::string_view cost, std::string_view provider) {
    return fmt::format(R"({{"id":"msg_1","role":"{}","cost":{},"providerID":"{}","tokens":{{"input":5}}}})", role, cost,
                       provider);
}

TEST(OpencodeReader, FollowsXdgDataHome) {
    LogHome h;
    h.env().set("XDG_DATA_HOME", h.path("data").string());
    const auto db = *opencode_db_path(h.env());
    EXPECT_EQ(db, h.path("data/opencode/opencode.db"));
    const int64_t t = kNowMs - kDayMs;
    make_db(db, {{t, message("assistant", "0.5", "opencode")}, {t, message("assistant", "0.25", "anthropic")}});
    // The default folder holds another database, which is not read.
    make_db(h.path(".local/share/opencode/opencode.db"), {{t, message("assistant", "9", "opencode")}});
    const auto u = opencode_local_usage(7, h.ctx());
    EXPECT_DOUBLE_EQ(u.cost_usd, 0.75);
    EXPECT_DOUBLE_EQ(u.cost_zen, 0.5);
    h.env().unset("HOME");
    EXPECT_DOUBLE_EQ(opencode_local_usage(7, h.ctx()).cost_usd, 0.75);
}

TEST(OpencodeReader, SumsAssistantCostsAndTheZenPart) {
    LogHome h;
    const auto db = *opencode_db_path(h.env());
    EXPECT_EQ(db, h.path(".local/share/opencode/opencode.db"));
    const int64_t t = kNowMs - kDayMs;
    make_db(db, {
                    {t, message("assistant", "0.5", "opencode")},
                    {t, message("assistant", "0.25", "anthropic")},
                    {t, message("assistant", "2", "opencode")},  // an integer cost
                    {t, message("user", "9", "opencode")},
                    {t, message("assistant", "0", "opencode")},
                    {t, message("assistant", "-3", "opencode")},
                    {t, message("assistant", "\"9\"", "opencode")},
                    {t, R"({"role":"assistant","cost":1e400})"},
                    {t, R"({"role":"\u0061ssistant","cost":0.125,"providerID":"opencode","providerID":"x"})"},
                    {t, "not json"},
                    {t, "[1,2]"},
                    {kNowMs - 8 * kDayMs, message("assistant", "100", "opencode")},  // before the window
                });
    const auto u = opencode_local_usage(7, h.ctx());
    EXPECT_DOUBLE_EQ(u.cost_usd, 2.875);
    EXPECT_DOUBLE_EQ(u.cost_zen, 2.5);
    // Every assistant message counts its tokens, whatever its cost: six of 5.
    EXPECT_EQ(u.input_tokens, 30u);
    EXPECT_EQ(u.total_tokens, 30u);
    EXPECT_EQ(u.window_days, 7u);
    EXPECT_EQ(u, reference::opencode_usage({db}, {}, kNowMs - 7 * kDayMs, 7));
    EXPECT_DOUBLE_EQ(opencode_local_usage(30, h.ctx()).cost_usd, 102.875);
}

// A message with OpenCode's token figures.
std::string tokens_message(uint64_t input, uint64_t output, uint64_t reasoning, uint64_t cache_read,
                           uint64_t cache_write, std::string_view cost = "0", int64_t created = kNowMs - kDayMs) {
    return fmt::format(
        R"({{"id":"msg_{}","sessionID":"ses_1","role":"assistant","time":{{"created":{},"completed":{}}},"modelID":"claude-sonnet-4-5","providerID":"anthropic","cost":{},"tokens":{{"input":{},"output":{},"reasoning":{},"cache":{{"read":{},"write":{}}}}}}})",
        input, created, created + 500, cost, input, output, reasoning, cache_read, cache_write);
}

// Tokens as OpenCode counts them, from every channel's database, from the one
// OPENCODE_DB names, or from the message files of an install before the database.
TEST(OpencodeReader, CountsTokensOfEveryDatabaseOrTheMessageFiles) {
    LogHome h;
    const int64_t t = kNowMs - kDayMs;
    const auto dir = h.path(".local/share/opencode");
    // input + cache read + cache write; output + reasoning.
    make_db(dir / "opencode.db", {{t, tokens_message(100, 20, 5, 1000, 300, "0.5")}, {t, message("user", "0", "x")}});
    make_db(dir / "opencode-beta.db", {{t, tokens_message(7, 3, 0, 0, 0)}});
    h.write(".local/share/opencode/opencode-beta.db-wal.bak", "not a database");
    auto u = opencode_local_usage(7, h.ctx());
    EXPECT_EQ(u.input_tokens, 1400u + 7);
    EXPECT_EQ(u.output_tokens, 25u + 3);
    EXPECT_EQ(u.total_tokens, 1435u);
    EXPECT_DOUBLE_EQ(u.cost_usd, 0.5);
    const int64_t cutoff = kNowMs - 7 * kDayMs;
    EXPECT_EQ(u, reference::opencode_usage({dir / "opencode-beta.db", dir / "opencode.db"}, {}, cutoff, 7));

    // A channel's database that cannot be read leaves the others counted.
    h.write(".local/share/opencode/opencode-dev.db", "not a database");
    EXPECT_EQ(opencode_local_usage(7, h.ctx()), u);

    h.env().set("OPENCODE_DB", (dir / "opencode-beta.db").string());
    EXPECT_EQ(opencode_local_usage(7, h.ctx()).total_tokens, 10u);
    h.env().set("OPENCODE_DB", h.path("missing.db").string());
    EXPECT_EQ(opencode_local_usage(7, h.ctx()).total_tokens, 0u);
    h.env().unset("OPENCODE_DB");

    // Before the database: storage/message/<session>/<message>.json.
    for (const auto* name : {"opencode.db", "opencode-beta.db", "opencode-dev.db"}) std::filesystem::remove(dir / name);
    h.write(".local/share/opencode/storage/message/ses_1/msg_1.json", tokens_message(40, 4, 1, 400, 0, "0.25"));
    h.write(".local/share/opencode/storage/message/ses_1/msg_2.json", tokens_message(9, 9, 9, 9, 9, "1", kNowMs - 9 * kDayMs));
    h.write(".local/share/opencode/storage/message/ses_2/msg_3.json", message("user", "3", "opencode"));
    u = opencode_local_usage(7, h.ctx());
    EXPECT_EQ(u.input_tokens, 440u);
    EXPECT_EQ(u.output_tokens, 5u);
    EXPECT_DOUBLE_EQ(u.cost_usd, 0.25);
    EXPECT_EQ(u, reference::opencode_usage({}, dir / "storage/message", cutoff, 7));
}

TEST(OpencodeReader, ARowThatIsNotTextDropsEverything) {
    auto capture = log::install_capture();
    LogHome h;
    const auto db = *opencode_db_path(h.env());
    make_db(db, {{kNowMs, message("assistant", "1", "opencode")}, {kNowMs, "{\"role\":1}", true}});
    EXPECT_EQ(opencode_local_usage(7, h.ctx()), LookbackUsage{.window_days = 7});
    EXPECT_NE(capture.text().find("opencode lookback: message data is not text"), std::string::npos);

    std::filesystem::remove(db);
    make_db(db, {{kNowMs, message("assistant", "1", "opencode")}, {kNowMs, "{\"role\":\"\xFF\"}"}});
    EXPECT_EQ(opencode_local_usage(7, h.ctx()), LookbackUsage{.window_days = 7});
}

TEST(OpencodeReader, LeavesNothingBesideAWalDatabase) {
    LogHome h;
    const auto db = *opencode_db_path(h.env());
    make_db(db, {{kNowMs, message("assistant", "1.5", "opencode")}}, true);
    ASSERT_FALSE(std::filesystem::exists(db.string() + "-wal"));
    EXPECT_DOUBLE_EQ(opencode_local_usage(7, h.ctx()).cost_usd, 1.5);
    for (const auto& e : std::filesystem::directory_iterator(db.parent_path()))
        EXPECT_EQ(e.path().filename(), "opencode.db");
}

TEST(OpencodeReader, LogsWhatCannotBeRead) {
    auto capture = log::install_capture();
    LogHome h;
    const auto db = *opencode_db_path(h.env());
    EXPECT_EQ(opencode_local_usage(0, h.ctx()), LookbackUsage{.window_days = 1});
    EXPECT_NE(capture.text().find("opencode lookback: OpenCode database not found at " + db.string()),
              std::string::npos);

    test::write_file(db, "");
    EXPECT_EQ(opencode_local_usage(7, h.ctx()), LookbackUsage{.window_days = 7});
    EXPECT_NE(capture.text().find("opencode lookback: Failed to query message table: no such table: message"),
              std::string::npos);

    std::filesystem::remove(db);
    ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
    EXPECT_EQ(opencode_local_usage(7, h.ctx()), LookbackUsage{.window_days = 7});
    EXPECT_NE(capture.text().find("opencode lookback: Failed to open " + db.string() + ": not a regular file"),
              std::string::npos);

    h.env().unset("HOME");
    EXPECT_FALSE(opencode_db_path(h.env()));
    h.env().set("XDG_DATA_HOME", "relative/data");  // not a folder by the XDG rules
    EXPECT_FALSE(opencode_db_path(h.env()));
    EXPECT_EQ(opencode_local_usage(7, h.ctx()), LookbackUsage{.window_days = 7});
    EXPECT_NE(capture.text().find("opencode lookback: HOME not set"), std::string::npos);
}

// OpenCode's own table, with time_updated; each statement is run as given.
void run_sql(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

std::string insert(std::string_view id, int64_t created, int64_t updated, std::string_view data) {
    return fmt::format("INSERT INTO message VALUES ('{}', 's', {}, {}, '{}');", id, created, updated, data);
}

std::string assistant(int input, std::string_view cost, std::string_view provider = "anthropic") {
    return fmt::format(R"({{"role":"assistant","cost":{},"providerID":"{}","tokens":{{"input":{},"output":3}}}})", cost,
                       provider, input);
}

// OpenCode's database with its message table holding `rows` (insert statements).
std::filesystem::path message_db(const LogHome& h, const std::string& rows) {
    const auto db = h.path(".local/share/opencode/opencode.db");
    std::filesystem::create_directories(db.parent_path());
    run_sql(db, "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, "
                "time_updated INTEGER, data TEXT);" +
                    rows);
    return db;
}

TEST(OpencodeReader, WithACacheReadsTheChangedMessagesAndGivesTheTotalsOfAFullRead) {
    LogHome h;
    const int64_t t = kNowMs - kDayMs;
    const auto db = message_db(h, insert("m1", t, t + 1, assistant(10, "0.5", "opencode")) +
                                      insert("m2", t, t + 2, assistant(20, "0.25")) +
                                      insert("m3", t - 7 * kDayMs, t + 3, assistant(40, "4")) +
                                      insert("m4", kNowMs - 6 * kDayMs, t + 4, assistant(80, "0.125")) +
                                      insert("u1", t, t + 5, R"({"role":"user"})"));
    LookbackCache cache;
    // Reads with the cache and returns what it read, checking the totals against
    // a full read.
    const auto refresh = [&](LookbackCache& c, uint32_t days = 7) {
        const auto cached = scan_opencode_messages(days, {h.env(), h.clock, 1, &c});
        const auto full = scan_opencode_messages(days, h.ctx());
        EXPECT_EQ(cached.usage, full.usage);
        EXPECT_TRUE(cached.failure.empty()) << cached.failure;
        return std::pair{cached.bytes_read, full.bytes_read};
    };
    const auto [first, whole] = refresh(cache);
    EXPECT_EQ(first, whole);
    EXPECT_LT(refresh(cache).first, whole / 3);  // unchanged: the latest row again

    // New, updated (replacing what it gave, or no longer counting) and removed
    // messages; a removal makes the next read whole.
    run_sql(db, insert("m5", kNowMs - 1000, kNowMs - 1000, assistant(160, "1", "opencode")));
    EXPECT_LT(refresh(cache).first, whole);
    run_sql(db, fmt::format("UPDATE message SET data = '{}', time_updated = {} WHERE id = 'm2';",
                            assistant(25, "0.375"), kNowMs - 500));
    refresh(cache);
    run_sql(db, fmt::format("UPDATE message SET data = '{}', time_updated = {} WHERE id = 'm1';",
                            R"({"role":"user"})", kNowMs - 400));
    refresh(cache);
    run_sql(db, "DELETE FROM message WHERE id = 'm5';");
    const auto [after_delete, whole_now] = refresh(cache);
    EXPECT_GE(after_delete, whole_now);

    // The window passes a message with nothing changed, then grows.
    h.clock.advance(std::chrono::hours(24 * 2));
    refresh(cache);
    refresh(cache, 30);
    refresh(cache, 7);

    // A database without time_updated is read whole each time.
    make_db(h.path(".local/share/opencode/opencode-beta.db"), {{t, message("assistant", "2", "opencode")}});
    refresh(cache);
    refresh(cache);
}

// An OpenCode 2 session_message row: the role in `type`, the model under data.model.
std::string v2_row(std::string_view id, std::string_view session, std::string_view type, int seq, int64_t created,
                   int64_t updated, std::string_view data) {
    return fmt::format("INSERT INTO session_message VALUES ('{}', '{}', '{}', {}, {}, {}, '{}');", id, session, type, seq,
                       created, updated, data);
}
std::string v2_assistant(int input, std::string_view cost, std::string_view provider) {
    return fmt::format(
        R"({{"agent":"build","model":{{"id":"m","providerID":"{}"}},"content":[],"cost":{},"tokens":{{"input":{},"output":3,"reasoning":0,"cache":{{"read":0,"write":0}}}},"time":{{"created":1,"completed":2}}}})",
        provider, cost, input);
}

// OpenCode 2's tables as it writes them, by its own accounting (each assistant
// message's cost and tokens once):
// - msg_a: written by 1.x (table `message`) and copied by the upgrade into
//   session_message under the same id: once (0.5 on Zen, 10 in, 3 out);
// - msg_b: only in the frozen 1.x table (0.25, 20 in, 3 out);
// - msg_d: after the upgrade (1, 40 in, 3 out);
// - ses_2 forks ses_1: msg_evt1_1 and msg_evt1_3 are its copies of msg_a and
//   msg_d (same time_created and data): nothing; msg_e is its own (2 on Zen, 80 in).
// In all: 3.75 (2.5 on Zen), 150 in, 12 out; 3.5, 130 in, 9 out without the 1.x
// table (a fresh 2.x install). The sessions live in session_v2 or in `session`
// with the new columns, as builds differ.
TEST(OpencodeReader, CountsOpencode2MessagesOnceWhateverTheTablesHoldAndTheLookBackAgrees) {
    const int64_t t = kNowMs - kDayMs;
    struct Case {
        std::string_view sessions;
        bool v1_table;
        double cost, zen;
        uint64_t in, out;
    };
    for (const Case c : {Case{"session_v2", true, 3.75, 2.5, 150, 12}, Case{"session", true, 3.75, 2.5, 150, 12},
                         Case{"session_v2", false, 3.5, 2.5, 130, 9}}) {
        SCOPED_TRACE(fmt::format("{} {}", c.sessions, c.v1_table));
        LogHome h;
        const auto db = h.path(".local/share/opencode/opencode.db");
        std::filesystem::create_directories(db.parent_path());
        std::string sql = fmt::format(
            "CREATE TABLE {} (id TEXT PRIMARY KEY, parent_id TEXT, fork_session_id TEXT, title TEXT);"
            "INSERT INTO {} VALUES ('ses_1', NULL, NULL, 'a'), ('ses_2', NULL, 'ses_1', 'a (fork #1)');"
            "CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, type TEXT NOT NULL, "
            "seq INTEGER NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL);",
            c.sessions, c.sessions);
        if (c.v1_table)
            sql += "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, "
                   "time_updated INTEGER, data TEXT);" +
                   insert("msg_a", t, t, assistant(10, "0.5", "opencode")) + insert("msg_b", t, t, assistant(20, "0.25"));
        sql += v2_row("msg_a", "ses_1", "assistant", 1, t, t, v2_assistant(10, "0.5", "opencode")) +
               v2_row("msg_c", "ses_1", "user", 2, t + 1, t + 1, R"({"text":"go on"})") +
               v2_row("msg_d", "ses_1", "assistant", 3, t + 2, t + 2, v2_assistant(40, "1", "anthropic")) +
               v2_row("msg_evt1_1", "ses_2", "assistant", 1, t, t, v2_assistant(10, "0.5", "opencode")) +
               v2_row("msg_evt1_3", "ses_2", "assistant", 3, t + 2, t + 2, v2_assistant(40, "1", "anthropic")) +
               v2_row("msg_e", "ses_2", "assistant", 4, t + 3, t + 3, v2_assistant(80, "2", "opencode"));
        run_sql(db, sql);
        const auto full = opencode_local_usage(7, h.ctx());
        EXPECT_DOUBLE_EQ(full.cost_usd, c.cost);
        EXPECT_DOUBLE_EQ(full.cost_zen, c.zen);
        EXPECT_EQ(full.input_tokens, c.in);
        EXPECT_EQ(full.output_tokens, c.out);

        // The look-back reads by time_updated and keeps what each message gave: it
        // agrees with a full read after a new message, a fork's copies (old times)
        // and a message settling.
        LookbackCache cache;
        const auto refresh = [&] {
            const auto cached = scan_opencode_messages(7, {h.env(), h.clock, 1, &cache});
            EXPECT_TRUE(cached.failure.empty()) << cached.failure;
            EXPECT_EQ(cached.usage, opencode_local_usage(7, h.ctx()));
            return cached.usage;
        };
        EXPECT_EQ(refresh(), full);
        run_sql(db, v2_row("msg_f", "ses_1", "assistant", 5, kNowMs - 1000, kNowMs - 1000, v2_assistant(160, "0.125", "opencode")));
        EXPECT_DOUBLE_EQ(refresh().cost_usd, c.cost + 0.125);
        run_sql(db, fmt::format("INSERT INTO {} VALUES ('ses_3', NULL, 'ses_2', 'a (fork #2)');", c.sessions) +
                        v2_row("msg_evt2_4", "ses_3", "assistant", 4, t + 3, t + 3, v2_assistant(80, "2", "opencode")));
        EXPECT_DOUBLE_EQ(refresh().cost_usd, c.cost + 0.125);
        run_sql(db, fmt::format("UPDATE session_message SET data = '{}', time_updated = {} WHERE id = 'msg_f';",
                                v2_assistant(200, "0.25", "opencode"), kNowMs - 500));
        EXPECT_DOUBLE_EQ(refresh().cost_zen, c.zen + 0.25);
        // A 1.x row touched after the import leaves the message counted once.
        if (c.v1_table) {
            run_sql(db, fmt::format("UPDATE message SET time_updated = {} WHERE id = 'msg_a';", kNowMs - 100));
            EXPECT_DOUBLE_EQ(refresh().cost_zen, c.zen + 0.25);
        }
    }
}

// OpenCode keeps each session's running usage in its session row and moves it as
// a message's step ends (applyUsage in its session projector: cost and the
// token sums, in the transaction that writes the message). The look-back finds
// a message changed in place through those sums and reads only that session's
// rows (and the rows added since), through OpenCode's indexes.
//
// 40 sessions of 50 messages each, every second one an assistant's ($0.25 on
// Anthropic, 10 in, 3 out): 1,000 of them, $250, 10,000 in, 3,000 out.
// - msg_new starts in ses_07 (no usage yet): the same.
// - its step ends ($0.50, 100 in, 3 out): $250.50, 10,100 in, 3,003 out.
// - msg_s12_m002 is retried in place ($1, 40 in): $251.25, 10,130 in.
// - msg_s03_m006 is removed: $251.00, 10,120 in, 3,000 out.
// - the file is vacuumed (rowids given anew) and msg_late added in ses_01
//   ($0.25, 10 in, 3 out): $251.25, 10,130 in, 3,003 out.
TEST(OpencodeReader, AMessageChangedInPlaceIsFoundThroughItsSessionsSums) {
    LogHome h;
    const int64_t t = kNowMs - kDayMs;
    const auto db = h.path(".local/share/opencode/opencode.db");
    std::filesystem::create_directories(db.parent_path());
    std::string sql =
        "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, parent_id TEXT, fork_session_id TEXT, "
        "title TEXT NOT NULL, cost REAL NOT NULL DEFAULT 0, tokens_input INTEGER NOT NULL DEFAULT 0, "
        "tokens_output INTEGER NOT NULL DEFAULT 0, tokens_reasoning INTEGER NOT NULL DEFAULT 0, "
        "tokens_cache_read INTEGER NOT NULL DEFAULT 0, tokens_cache_write INTEGER NOT NULL DEFAULT 0, "
        "time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL);"
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, "
        "time_updated INTEGER NOT NULL, data TEXT NOT NULL);"
        "CREATE INDEX message_session_time_created_id_idx ON message (session_id, time_created, id);"
        "CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, type TEXT NOT NULL, "
        "seq INTEGER NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL);"
        "CREATE UNIQUE INDEX session_message_session_seq_idx ON session_message (session_id, seq);"
        "CREATE INDEX session_message_session_time_created_id_idx ON session_message (session_id, time_created, id);"
        "CREATE INDEX session_message_time_created_idx ON session_message (time_created);"
        "BEGIN;";
    for (int session = 1; session <= 40; ++session) {
        sql += fmt::format("INSERT INTO session VALUES ('ses_{:02}', 'prj', NULL, NULL, 'work', 6.25, 250, 75, 0, 0, 0, "
                           "{}, {});",
                           session, t, t);
        for (int m = 1; m <= 50; ++m) {
            const int64_t created = t + session * 100 + m;
            sql += m % 2 ? v2_row(fmt::format("msg_s{:02}_m{:03}", session, m), fmt::format("ses_{:02}", session),
                                  "user", m, created, created, R"({"text":"go on"})")
                         : v2_row(fmt::format("msg_s{:02}_m{:03}", session, m), fmt::format("ses_{:02}", session),
                                  "assistant", m, created, created, v2_assistant(10, "0.25", "anthropic"));
        }
    }
    run_sql(db, sql + "COMMIT;");

    LookbackCache cache;
    // The kept read and a full read agree with the totals; returns the bytes each read.
    const auto check = [&](const char* step, double cost, uint64_t in, uint64_t out) {
        SCOPED_TRACE(step);
        const auto kept = scan_opencode_messages(7, {h.env(), h.clock, 1, &cache});
        const auto full = scan_opencode_messages(7, h.ctx());
        EXPECT_TRUE(kept.failure.empty()) << kept.failure;
        EXPECT_EQ(kept.usage, full.usage);
        EXPECT_DOUBLE_EQ(kept.usage.cost_usd, cost);
        EXPECT_EQ(kept.usage.input_tokens, in);
        EXPECT_EQ(kept.usage.output_tokens, out);
        return std::pair{kept.bytes_read, full.bytes_read};
    };
    check("first", 250, 10000, 3000);
    EXPECT_LT(check("unchanged", 250, 10000, 3000).first, 1000u);

    const int64_t at = kNowMs - 1000;
    run_sql(db, v2_row("msg_new", "ses_07", "assistant", 51, at, at,
                       R"({"agent":"build","model":{"id":"m","providerID":"anthropic"},"content":[],"time":{"created":1}})"));
    const auto [started, whole] = check("a message started", 250, 10000, 3000);
    EXPECT_LT(started, whole / 20);
    run_sql(db, fmt::format("BEGIN; UPDATE session_message SET data = '{}', time_updated = {} WHERE id = 'msg_new';"
                            "UPDATE session SET cost = cost + 0.5, tokens_input = tokens_input + 100, "
                            "tokens_output = tokens_output + 3 WHERE id = 'ses_07'; COMMIT;",
                            v2_assistant(100, "0.5", "anthropic"), at + 500));
    const auto [ended, _] = check("its step ended", 250.5, 10100, 3003);
    EXPECT_LT(ended, whole / 20) << "one session's rows, not the table";
    run_sql(db, fmt::format("BEGIN; UPDATE session_message SET data = '{}', time_updated = {} WHERE id = 'msg_s12_m002';"
                            "UPDATE session SET cost = cost + 0.75, tokens_input = tokens_input + 30 WHERE id = 'ses_12';"
                            "COMMIT;",
                            v2_assistant(40, "1", "anthropic"), at + 600));
    check("an older message retried", 251.25, 10130, 3003);
    run_sql(db, "BEGIN; DELETE FROM session_message WHERE id = 'msg_s03_m006';"
                "UPDATE session SET cost = cost - 0.25, tokens_input = tokens_input - 10, "
                "tokens_output = tokens_output - 3 WHERE id = 'ses_03'; COMMIT;");
    check("a message removed", 251, 10120, 3000);
    run_sql(db, "VACUUM;" + v2_row("msg_late", "ses_01", "assistant", 52, at + 700, at + 700,
                                   v2_assistant(10, "0.25", "anthropic")) +
                    "UPDATE session SET cost = cost + 0.25 WHERE id = 'ses_01';");
    check("vacuumed, then one more", 251.25, 10130, 3003);
}

// OPENCODE_DB: an absolute path as it is, a bare name a file of OpenCode's data
// folder (not of the working folder).
TEST(OpencodeReader, ResolvesABareOpencodeDbNameInTheDataFolder) {
    LogHome h;
    const int64_t t = kNowMs - kDayMs;
    make_db(h.path(".local/share/opencode/work.db"), {{t, message("assistant", "0.5", "opencode")}});
    make_db(h.path("elsewhere/other.db"), {{t, message("assistant", "2", "anthropic")}});
    h.env().set("OPENCODE_DB", "work.db");
    EXPECT_EQ(*opencode_db_path(h.env()), h.path(".local/share/opencode/work.db"));
    EXPECT_DOUBLE_EQ(opencode_local_usage(7, h.ctx()).cost_usd, 0.5);
    h.env().set("OPENCODE_DB", h.path("elsewhere/other.db").string());
    EXPECT_DOUBLE_EQ(opencode_local_usage(7, h.ctx()).cost_usd, 2);
    h.env().set("XDG_DATA_HOME", h.path("data").string());
    h.env().set("OPENCODE_DB", "work.db");
    EXPECT_EQ(*opencode_db_path(h.env()), h.path("data/opencode/work.db"));
}

TEST(OpencodeReader, ADatabaseNotWrittenSinceATrustedReadIsNotOpened) {
    LogHome h;
    const int64_t t = kNowMs - kDayMs;
    const auto db = message_db(h, insert("m1", t, t, assistant(10, "0.5")));
    LookbackCache cache(trusting_clock());
    // How many databases a cached read opened; its totals are a full read's.
    const auto refresh = [&] {
        const auto cached = scan_opencode_messages(7, {h.env(), h.clock, 1, &cache});
        EXPECT_EQ(cached.usage, scan_opencode_messages(7, h.ctx()).usage);
        // The file system's time stamps are coarse: a write right after a read
        // could leave them as they were.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return cached.files_opened;
    };
    EXPECT_EQ(refresh(), 1u);
    EXPECT_EQ(refresh(), 0u);
    run_sql(db, insert("m2", t, t + 1, assistant(20, "0.25")));
    EXPECT_EQ(refresh(), 1u);
    EXPECT_EQ(refresh(), 0u);

    // In WAL mode a write changes only the -wal file while a writer keeps it open.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, insert("m3", t, t + 2, assistant(40, "1")).c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(refresh(), 1u);
    EXPECT_EQ(refresh(), 0u);
    ASSERT_EQ(sqlite3_exec(writer, insert("m4", t, t + 3, assistant(80, "2")).c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(refresh(), 1u);
    sqlite3_close(writer);
}

}  // namespace
}  // namespace ledgerlark::local_usage

namespace ledgerlark::local_usage {
namespace {

// OpenCode's tables as 2.x keeps them (the columns it writes; 1.x had `session`,
// `message` and `part` alone).
constexpr const char* kOpencode2Schema =
    "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, parent_id TEXT, fork_session_id TEXT, "
    "title TEXT NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL);"
    "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, "
    "time_updated INTEGER NOT NULL, data TEXT NOT NULL);"
    "CREATE INDEX message_session_time_created_id_idx ON message (session_id, time_created, id);"
    "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL, "
    "time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL);"
    "CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, type TEXT NOT NULL, "
    "seq INTEGER NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL);"
    "CREATE UNIQUE INDEX session_message_session_seq_idx ON session_message (session_id, seq);"
    "CREATE INDEX session_message_time_created_idx ON session_message (time_created);"
    "CREATE TABLE data_migration (name TEXT PRIMARY KEY, time_completed INTEGER NOT NULL);";

std::string v1_row(std::string_view id, std::string_view session, int64_t created, int64_t updated,
                   std::string_view data) {
    return fmt::format("INSERT INTO message VALUES ('{}', '{}', {}, {}, '{}');", id, session, created, updated, data) +
           fmt::format("INSERT INTO part VALUES ('prt_{}', '{}', '{}', {}, {}, '{{\"type\":\"text\",\"text\":\"…\"}}');",
                       id, id, session, created, updated);
}

// OpenCode's copy of a 1.x message: the reserved prefix, its ordinal in the
// session (base 36, 8 wide) and a hash of where it came from.
std::string backfill_id(int ordinal) { return fmt::format("evt_legacy_backfill_m_{:08}_9f2c4e1ab37d05c8e6f1a2b3", ordinal); }

// One database through the life of a 1.x session continued under 2.x. At each
// step the full read, the reference reader and a look-back that kept its state
// from the step before give the totals below (each assistant message gives 3
// output tokens):
// A 1.x only: ses_old holds msg_u1 (t), msg_a1 (t+10: 0.5 on Zen, 100 in),
//   msg_u2 and msg_a2 (both t+30: 0.25, 200 in); ses_legacy msg_a3 (t+100: 2 on
//   Zen, 800 in). 2.75 (2.5 on Zen), 1,100 in, 9 out.
// B 2.x starts, nothing continued yet: the same.
// C ses_old continued: its four messages copied under evt_legacy_backfill_m_
//   ids (ordinals 0 u1, 1 a1, 2 a2, 3 u2: by time, then id), the markers
//   written, the 1.x rows kept; then its own msg_n1 (user) and msg_n2 (1, 400
//   in). The copies count nothing: 3.75 (2.5), 1,500 in, 12 out. (Counting
//   them too gave 4.5, 1,800 in.)
// D session_message grows: msg_n3 (0.125 on Zen, 10 in): 3.875 (2.625), 1,510
//   in, 15 out.
// E message grows (a 1.x build still writing ses_legacy): msg_a4 (4, 1,000 in):
//   7.875 (2.625), 2,510 in, 18 out.
// F the 1.x msg_a2 removed (msg_u2 of its millisecond stays): its copy counts
//   instead, the same totals.
// G the other 1.x rows of ses_old removed: msg_a1's copy counts, the same.
// H the 1.x tables dropped: ses_legacy's msg_a3 and msg_a4 had no copies:
//   0.5 + 0.25 + 1 + 0.125 = 1.875 (0.625), 710 in, 12 out.
TEST(OpencodeReader, CountsACopiedOneXMessageOnceWhereverItLives) {
    LogHome h;
    const int64_t t = kNowMs - kDayMs;
    const auto db = h.path(".local/share/opencode/opencode.db");
    std::filesystem::create_directories(db.parent_path());
    const auto one_x = [&](int64_t updated) {
        return v1_row("msg_u1", "ses_old", t, updated, R"({"role":"user","time":{"created":1}})") +
               v1_row("msg_a1", "ses_old", t + 10, updated, assistant(100, "0.5", "opencode")) +
               v1_row("msg_u2", "ses_old", t + 30, updated, R"({"role":"user"})") +
               v1_row("msg_a2", "ses_old", t + 30, updated, assistant(200, "0.25")) +
               v1_row("msg_a3", "ses_legacy", t + 100, updated, assistant(800, "2", "opencode"));
    };
    // Step A as 1.x left it: 1.x's own tables only.
    run_sql(db, "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, parent_id TEXT, "
                "title TEXT NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL);"
                "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, "
                "time_updated INTEGER NOT NULL, data TEXT NOT NULL);"
                "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL, "
                "time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL);"
                "INSERT INTO session VALUES ('ses_old', 'p', NULL, 'old', 1, 1), ('ses_legacy', 'p', NULL, 'x', 1, 1);" +
                    one_x(t + 200));
    const auto v2_schema_from_one_x = [&] {
        // What 2.x's migrations leave: the same rows, the new tables beside them.
        std::string sql = "ALTER TABLE session ADD COLUMN fork_session_id TEXT;";
        std::string_view s = kOpencode2Schema;
        for (size_t at = 0; at < s.size();) {
            const size_t end = s.find(';', at);
            const std::string_view stmt = s.substr(at, end - at + 1);
            if (stmt.find("TABLE session (") == std::string_view::npos && stmt.find("TABLE message (") == std::string_view::npos &&
                stmt.find("TABLE part (") == std::string_view::npos)
                sql += std::string(stmt);
            at = end + 1;
        }
        return sql;
    };

    LookbackCache cache;
    struct Totals {
        double cost, zen;
        uint64_t in, out;
    };
    // The three reads agree with the totals; returns the bytes the look-back and
    // the full read took.
    const auto check = [&](const char* step, Totals want) {
        SCOPED_TRACE(step);
        const auto kept = scan_opencode_messages(7, {h.env(), h.clock, 1, &cache});
        const auto full = scan_opencode_messages(7, h.ctx());
        EXPECT_TRUE(kept.failure.empty()) << kept.failure;
        EXPECT_TRUE(full.failure.empty()) << full.failure;
        EXPECT_DOUBLE_EQ(full.usage.cost_usd, want.cost);
        EXPECT_DOUBLE_EQ(full.usage.cost_zen, want.zen);
        EXPECT_EQ(full.usage.input_tokens, want.in);
        EXPECT_EQ(full.usage.output_tokens, want.out);
        EXPECT_EQ(kept.usage, full.usage);
        EXPECT_EQ(full.usage, reference::opencode_usage({db}, {}, kNowMs - 7 * kDayMs, 7));
        return std::pair{kept.bytes_read, full.bytes_read};
    };
    check("A", {2.75, 2.5, 1100, 9});
    run_sql(db, v2_schema_from_one_x());
    check("B", {2.75, 2.5, 1100, 9});

    const int64_t backfilled = kNowMs - 5000;
    run_sql(db,
            v2_row(backfill_id(0), "ses_old", "user", 1, t, backfilled, R"({"text":"","time":{"created":1}})") +
                v2_row(backfill_id(1), "ses_old", "assistant", 2, t + 10, backfilled, v2_assistant(100, "0.5", "opencode")) +
                v2_row(backfill_id(2), "ses_old", "assistant", 3, t + 30, backfilled, v2_assistant(200, "0.25", "anthropic")) +
                v2_row(backfill_id(3), "ses_old", "user", 4, t + 30, backfilled, R"({"text":""})") +
                fmt::format("INSERT INTO data_migration VALUES ('legacy-session-message-backfill/v1/ses_old', {0}),"
                            "('legacy-session-message-backfill/v2/ses_old', {0});",
                            backfilled) +
                v2_row("evt_0001n1", "ses_old", "user", 5, t + 1000, backfilled + 500, R"({"text":"go on"})") +
                v2_row("evt_0001n2", "ses_old", "assistant", 6, t + 1005, backfilled + 500,
                       v2_assistant(400, "1", "anthropic")));
    check("C", {3.75, 2.5, 1500, 12});

    run_sql(db, v2_row("evt_0001n3", "ses_old", "assistant", 7, kNowMs - 4000, kNowMs - 4000,
                       v2_assistant(10, "0.125", "opencode")));
    const auto [grown, whole] = check("D", {3.875, 2.625, 1510, 15});
    EXPECT_LT(grown, whole);  // only what changed was read
    run_sql(db, v1_row("msg_a4", "ses_legacy", kNowMs - 3000, kNowMs - 3000, assistant(1000, "4")));
    const auto [grown_1x, whole_1x] = check("E", {7.875, 2.625, 2510, 18});
    EXPECT_LT(grown_1x, whole_1x);

    run_sql(db, "DELETE FROM part WHERE message_id = 'msg_a2'; DELETE FROM message WHERE id = 'msg_a2';");
    check("F", {7.875, 2.625, 2510, 18});
    run_sql(db, "DELETE FROM part WHERE session_id = 'ses_old'; DELETE FROM message WHERE session_id = 'ses_old';");
    check("G", {7.875, 2.625, 2510, 18});
    run_sql(db, "DROP TABLE part; DROP TABLE message;");
    check("H", {1.875, 0.625, 710, 12});
}

// A second connection of OpenCode's holding the database. In rollback-journal
// mode an IMMEDIATE transaction still lets readers in (they see what was
// committed); an EXCLUSIVE one keeps them out past the reader's wait, and then
// nothing is known about the database's figures: the read fails with SQLite's
// error instead of counting the tables it could ask about (the 1.x table alone
// gave 0.25 where 0.25 + 3 are stored). In WAL mode, as OpenCode runs, writers
// never keep readers out.
TEST(OpencodeReader, ADatabaseHeldByAWriterIsAFailedReadNotASmallerFigure) {
    LogHome h;
    const int64_t t = kNowMs - kDayMs;
    const auto db = h.path(".local/share/opencode/opencode.db");
    std::filesystem::create_directories(db.parent_path());
    run_sql(db, std::string(kOpencode2Schema) + v1_row("msg_a", "ses_1", t, t, assistant(10, "0.25")) +
                    v2_row("evt_b", "ses_1", "assistant", 1, t + 1, t + 1, v2_assistant(20, "3", "opencode")));
    // A channel's database beside it, which alone would still be readable.
    make_db(h.path(".local/share/opencode/opencode-beta.db"), {{t, message("assistant", "8", "opencode")}});
    LookbackCache cache;
    const auto kept_read = [&] { return scan_opencode_messages(7, {h.env(), h.clock, 1, &cache}); };
    ASSERT_DOUBLE_EQ(kept_read().usage.cost_usd, 11.25);

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    const auto writer_sql = [&](const std::string& sql) {
        EXPECT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer);
    };
    // Written since the kept read, so that its state is asked again.
    writer_sql(v2_row("evt_c", "ses_1", "assistant", 2, t + 2, t + 2, v2_assistant(40, "0.5", "anthropic")));

    writer_sql("BEGIN IMMEDIATE;" + v2_row("evt_d", "ses_1", "assistant", 3, t + 3, t + 3, v2_assistant(1, "100", "x")));
    EXPECT_DOUBLE_EQ(opencode_local_usage(7, h.ctx()).cost_usd, 11.75);
    writer_sql("ROLLBACK; BEGIN EXCLUSIVE;");
    auto capture = log::install_capture();
    for (const auto& read : {kept_read(), scan_opencode_messages(7, h.ctx())}) {
        EXPECT_TRUE(read.figures_unknown);
        EXPECT_EQ(read.failure, "Failed to query message table: database is locked");
    }
    const auto lookback = opencode_lookback(7, h.ctx());
    ASSERT_FALSE(lookback.has_value());
    EXPECT_EQ(lookback.error(), "Failed to query message table: database is locked");
    // What the refreshes of before read: nothing, with the DEBUG line.
    EXPECT_EQ(opencode_local_usage(7, h.ctx()), LookbackUsage{.window_days = 7});
    EXPECT_NE(capture.text().find("opencode lookback: Failed to query message table: database is locked"),
              std::string::npos);

    writer_sql("COMMIT;");
    sqlite3_close(writer);
    EXPECT_DOUBLE_EQ(kept_read().usage.cost_usd, 11.75);
    EXPECT_DOUBLE_EQ(opencode_lookback(7, h.ctx())->cost_usd, 11.75);
}

}  // namespace
}  // namespace ledgerlark::local_usage
