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
