#include "machine/cursor_state.hpp"
#include "providers/cursor.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "platform/core/log.hpp"
#include "support/client_checks.hpp"
#include "support/fake_home.hpp"

namespace ledgerlark::providers {
namespace {

using machine::cursor_state_db_path;
using machine::read_cursor_token;
using namespace test;

constexpr const char* kUsagePath = "/aiserver.v1.DashboardService/GetCurrentPeriodUsage";
constexpr const char* kAggPath = "/aiserver.v1.DashboardService/GetAggregatedUsageEvents";
constexpr const char* kToken = "cursor-session-token";
constexpr const char* kRefused = "Invalid or expired Cursor access token";
constexpr const char* kStateDb = ".config/Cursor/User/globalStorage/state.vscdb";
constexpr const char* kStateDir = ".config/Cursor/User/globalStorage";

using Fixture = ClientFixture<CursorProvider>;

std::string agg(const char* model, const char* in, const char* out, const char* cache) {
    return std::string(R"({"modelIntent":")") + model + R"(","inputTokens":")" + in + R"(","outputTokens":")" + out +
           R"(","cacheReadTokens":")" + cache + "\"}";
}
std::string aggs(std::initializer_list<std::string> items) {
    std::string body = R"({"aggregations":[)";
    bool first = true;
    for (const auto& i : items) body += (first ? "" : ",") + i, first = false;
    return body + "]}";
}

// Writes an editor-shaped state database. WAL mode, like the editor's own; the
// -wal and -shm files go away when the last connection closes.
void make_state_db(const std::filesystem::path& file, const std::vector<std::string>& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::string script = "PRAGMA journal_mode=WAL;";
    for (const auto& s : sql) script += s + ";";
    ASSERT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

constexpr const char* kCreateTable = "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)";

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(CursorClient, FixedTexts) {
    Fixture f;
    EXPECT_EQ(f.client.id(), "cursor");
    EXPECT_EQ(f.client.display_name(), "Cursor");
    EXPECT_EQ(f.client.category(), "DevTools");
    EXPECT_EQ(f.client.billing_url(), f.service.base_url() + "/dashboard?tab=billing");
    EXPECT_EQ(f.client.fetch_billing(kToken).error().kind, ProviderError::Kind::NotConfigured);
    EXPECT_TRUE(f.service.requests().empty());
}

TEST(CursorClient, RepliesToRows) {
    const Reply none = Reply::json(200, R"({"aggregations":[]})");
    struct Case {
        std::string name;
        Reply usage;
        Reply aggregated;
        std::vector<QuotaSnapshot> rows;
    };
    const std::vector<Case> cases = {
        {"auto bucket",
         Reply::json(200, R"({"autoBucketModels":["claude-4-sonnet"]})"),
         Reply::json(200, aggs({agg("claude-4-sonnet", "100", "50", "25"), agg("gpt-5", "10", "0", "0")})),
         {{"cursor", "cursor_api", 10.0, std::nullopt, std::nullopt}, {"cursor", "cursor_auto", 175.0, std::nullopt, std::nullopt}}},
        {"no bucket list: all api, auto from its percentage",
         Reply::json(200, R"({"planUsage":{"autoPercentUsed":4}})"),
         Reply::json(200, aggs({agg("claude-4-sonnet", "100", "0", "0")})),
         {{"cursor", "cursor_api", 100.0, std::nullopt, std::nullopt}, {"cursor", "cursor_auto", 0.0, 4.0, std::nullopt}}},
        {"api percentage, no aggregations", Reply::json(200, R"({"planUsage":{"apiPercentUsed":37.5}})"), none,
         {{"cursor", "cursor_api", 0.0, 37.5, std::nullopt}}},
        {"cycle end in milliseconds",
         Reply::json(200, R"({"planUsage":{"apiPercentUsed":1,"autoPercentUsed":2},"billingCycleEnd":"1767225600000"})"), none,
         {{"cursor", "cursor_api", 0.0, 1.0, "2026-01-01T00:00:00+00:00"}, {"cursor", "cursor_auto", 0.0, 2.0, std::nullopt}}},
        {"cycle end remainder dropped", Reply::json(200, R"({"planUsage":{"apiPercentUsed":1},"billingCycleEnd":"1767225600999"})"),
         none, {{"cursor", "cursor_api", 0.0, 1.0, "2026-01-01T00:00:00+00:00"}}},
        {"cycle end toward zero", Reply::json(200, R"({"planUsage":{"apiPercentUsed":1},"billingCycleEnd":"-999"})"), none,
         {{"cursor", "cursor_api", 0.0, 1.0, "1970-01-01T00:00:00+00:00"}}},
        {"cycle end not an integer", Reply::json(200, R"({"planUsage":{"apiPercentUsed":1},"billingCycleEnd":"1767225600000.0"})"),
         none, {{"cursor", "cursor_api", 0.0, 1.0, std::nullopt}}},
        {"cycle end out of range", Reply::json(200, R"({"planUsage":{"apiPercentUsed":1},"billingCycleEnd":"9223372036854775807"})"),
         none, {{"cursor", "cursor_api", 0.0, 1.0, std::nullopt}}},
        {"second call refused", Reply::json(200, R"({"planUsage":{"apiPercentUsed":3}})"), Reply::json(401, "{}"),
         {{"cursor", "cursor_api", 0.0, 3.0, std::nullopt}}},
        {"second call fails", Reply::json(200, R"({"planUsage":{"apiPercentUsed":3}})"), Reply::text(500, "down"),
         {{"cursor", "cursor_api", 0.0, 3.0, std::nullopt}}},
        {"count as a JSON number drops every aggregation", Reply::json(200, R"({"planUsage":{"apiPercentUsed":3}})"),
         Reply::json(200, R"({"aggregations":[{"modelIntent":"a","inputTokens":5,"outputTokens":"1","cacheReadTokens":"1"},)" +
                              agg("b", "7", "0", "0") + "]}"),
         {{"cursor", "cursor_api", 0.0, 3.0, std::nullopt}}},
        {"counts in other forms", Reply::json(200, "{}"), Reply::json(200, aggs({agg("m", "1e3", "x", "+2.5")})),
         {{"cursor", "cursor_api", 1002.5, std::nullopt, std::nullopt}}},
        {"neither tokens nor percentages", Reply::json(200, R"({"planUsage":{}})"), none, {}},
        {"planUsage null", Reply::json(200, R"({"planUsage":null,"billingCycleEnd":null})"), none, {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("POST", kUsagePath, c.usage);
        f.service.on("POST", kAggPath, c.aggregated);
        auto got = f.client.fetch_quotas(kToken);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << provider_error_message(got.error());
        EXPECT_EQ(*got, c.rows) << c.name;
        auto log = f.service.requests();
        ASSERT_EQ(log.size(), 2u) << c.name;
        EXPECT_EQ(log[0].path, kUsagePath);
        EXPECT_EQ(log[1].path, kAggPath);
        for (const auto& r : log) {
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.body, "{}");
            EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken);
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            EXPECT_EQ(r.header("Connect-Protocol-Version"), "1");
        }
    }
}

TEST(CursorClient, FirstCallFailures) {
    std::vector<ReplyCase<ProviderError>> cases = {
        {"rate limited", Reply::text(429, "later"), ProviderError::http(429, "later")},
        {"percentage as text", Reply::json(200, R"({"planUsage":{"apiPercentUsed":"3"}})"), ProviderError::parse("")},
    };
    // A 403 is a refused token too.
    const auto common = usual_errors(ProviderError::unauthorized(kRefused), ProviderError::unauthorized(kRefused));
    for (auto& c : common_cases(R"({"planUsage":{"apiPercentUsed":3}})", common)) cases.push_back(std::move(c));
    for (const auto& c : cases) {
        Fixture f(kShortTimeout);
        f.service.on("POST", kUsagePath, c.reply);
        f.service.on("POST", kAggPath, Reply::json(200, aggs({agg("m", "1", "1", "1")})));
        expect_error(f.client.fetch_quotas(kToken), c.want, c.name);
        EXPECT_EQ(f.service.requests().size(), 1u) << c.name << ": the second call is not made";
    }
}

TEST(CursorToken, StateDatabaseCases) {
    struct Case {
        const char* name;
        std::vector<std::string> sql;
        std::optional<std::string> token;
    } cases[] = {
        {"token", {kCreateTable, "INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', 'eyJ.tok')",
                   "INSERT INTO ItemTable VALUES ('cursorAuth/refreshToken', 'other')"}, "eyJ.tok"},
        {"empty token", {kCreateTable, "INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', '')"}, ""},
        {"value a blob", {kCreateTable, "INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', x'6869')"}, std::nullopt},
        {"value a number", {kCreateTable, "INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', 5)"}, std::nullopt},
        {"no such key", {kCreateTable, "INSERT INTO ItemTable VALUES ('other', 'x')"}, std::nullopt},
        {"no ItemTable", {"CREATE TABLE t (x)"}, std::nullopt},
    };
    for (const auto& c : cases) {
        test::FakeHome home;
        home.mkdir(kStateDir);
        make_state_db(home.path(kStateDb), c.sql);
        EXPECT_EQ(read_cursor_token(home.env()), c.token) << c.name;
    }
}

TEST(CursorToken, MissingOrBrokenFiles) {
    auto capture = log::install_capture();
    test::FakeHome home;
    EXPECT_EQ(read_cursor_token(home.env()), std::nullopt);
    EXPECT_NE(capture.text().find("Cursor state.vscdb not found at " + home.path(kStateDb).string()), std::string::npos)
        << capture.text();

    home.write(kStateDb, "this is not a database");
    EXPECT_EQ(read_cursor_token(home.env()), std::nullopt);
    std::filesystem::remove(home.path(kStateDb));
    home.fifo(kStateDb);  // must not hang
    EXPECT_EQ(read_cursor_token(home.env()), std::nullopt);

    // XDG_CONFIG_HOME moves the file; a relative one is ignored.
    test::FakeHome other;
    other.mkdir("cfg/Cursor/User/globalStorage");
    make_state_db(other.path("cfg/Cursor/User/globalStorage/state.vscdb"),
                  {kCreateTable, "INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', 'xdg')"});
    other.env().set("XDG_CONFIG_HOME", other.path("cfg").string());
    EXPECT_EQ(read_cursor_token(other.env()), "xdg");
    other.env().set("XDG_CONFIG_HOME", "cfg");
    EXPECT_EQ(read_cursor_token(other.env()), std::nullopt);
    other.env().unset("XDG_CONFIG_HOME");
    other.env().unset("HOME");
    EXPECT_EQ(read_cursor_token(other.env()), std::nullopt);
}

TEST(CursorToken, LeavesTheEditorFolderAsItWas) {
    test::FakeHome home;
    home.mkdir(kStateDir);
    make_state_db(home.path(kStateDb), {kCreateTable, "INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', 'tok')"});
    auto before = home.entries(kStateDir);
    ASSERT_EQ(before, (std::set<std::string>{"state.vscdb"}));
    auto bytes = file_bytes(home.path(kStateDb));
    EXPECT_EQ(bytes[18], 2) << "the fixture must be in WAL mode";
    EXPECT_EQ(read_cursor_token(home.env()), "tok");
    EXPECT_EQ(home.entries(kStateDir), before);
    EXPECT_EQ(file_bytes(home.path(kStateDb)), bytes);

    // While the editor runs, its -wal and -shm files exist and hold the newest
    // rows: they are read, and nothing else appears.
    sqlite3* editor = nullptr;
    ASSERT_EQ(sqlite3_open(home.path(kStateDb).c_str(), &editor), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(editor, "PRAGMA wal_autocheckpoint=0; INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', 'newer')",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    auto running = home.entries(kStateDir);
    EXPECT_EQ(running, (std::set<std::string>{"state.vscdb", "state.vscdb-shm", "state.vscdb-wal"}));
    EXPECT_EQ(read_cursor_token(home.env()), "newer");
    EXPECT_EQ(home.entries(kStateDir), running);
    sqlite3_close(editor);
}

}  // namespace ledgerlark::providers
