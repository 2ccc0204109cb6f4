// A provider whose service goes from good to failing and back: the last good
// rows stay, the failure is kept with its real cause until the next good fetch.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/queries.hpp"
#include "platform/core/log.hpp"
#include "platform/core/time_format.hpp"
#include "scheduler/refresh.hpp"
#include "scheduler_fixture.hpp"

namespace ledgerlark::scheduler {
namespace {

using test::has_line;
using test::Reply;
using test::SchedulerFixture;
using Rows = std::vector<std::string>;

constexpr const char* kGoodBalance =
    R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"110.00",)"
    R"("granted_balance":"10.00","topped_up_balance":"100.00"}]})";

void refresh(const SchedulerFixture& f, const char* id) { refresh_one_provider(f.handle(), *f.state, id, Emit::no); }

std::optional<std::string> newest_quota_time(const SchedulerFixture& f, const char* id) {
    auto stored = db::current_quota_snapshots(f.db(), id);
    EXPECT_TRUE(stored.has_value());
    return stored ? stored->fetched_at : std::nullopt;
}

TEST(FailedFetch, EachKindOfFailureKeepsTheLastGoodRowsAndNamesItsCause) {
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
    } cases[] = {
        {"busy service", Reply::text(503, "busy"), "HTTP 503: busy"},
        {"rejected key", Reply::text(401, "no"), "Unauthorized: Invalid DeepSeek API key"},
        {"not JSON", Reply::text(200, "<html>"), "Parse error: "},
        {"wrong type", Reply::json(200, "[]"), "Parse error: "},
        {"no answer", Reply{.fault = test::Fault::close_without_reply}, "Network error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f;
        f.store("deepseek", "sk-deepseek");
        f.service.on("GET", "/user/balance", Reply::json(200, kGoodBalance));
        refresh(f, "deepseek");
        const Rows good = f.quota_types("deepseek");
        ASSERT_FALSE(good.empty());
        const auto good_time = newest_quota_time(f, "deepseek");
        EXPECT_FALSE(f.state->fetch_failures.find("deepseek"));

        f.service.on("GET", "/user/balance", c.reply);
        auto capture = log::install_capture();
        refresh(f, "deepseek");
        EXPECT_EQ(f.quota_types("deepseek"), good);
        EXPECT_EQ(newest_quota_time(f, "deepseek"), good_time);
        auto failure = f.state->fetch_failures.find("deepseek");
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->error.starts_with(c.error)) << failure->error;
        EXPECT_NE(failure->error, "Provider not configured");
        EXPECT_TRUE(platform::parse_rfc3339(failure->at).has_value()) << failure->at;
        EXPECT_TRUE(has_line(capture, "WARN ledgerlark_lib::scheduler: Fetch deepseek failed: " + c.error))
            << capture.text();

        f.service.on("GET", "/user/balance", Reply::json(200, kGoodBalance));
        refresh(f, "deepseek");
        EXPECT_FALSE(f.state->fetch_failures.find("deepseek"));
    }
}

TEST(FailedFetch, PlanWindowsStayWhileTheLocalRowsAreRenewed) {
    SchedulerFixture f;
    f.store("claude_code", "oauth-token");
    auto write_log = [&](int output_tokens) {
        const std::string ts =
            platform::format_rfc3339_utc(std::chrono::system_clock::now() - std::chrono::hours(1));
        f.tc.home.write(".claude/projects/p/s.jsonl",
                        R"({"type":"assistant","timestamp":")" + ts +
                            R"(","message":{"usage":{"input_tokens":100,"output_tokens":)" +
                            std::to_string(output_tokens) + "}}}\n");
    };
    write_log(20);
    f.service.on("GET", "/api/oauth/usage",
                 Reply::json(200, R"({"five_hour":{"utilization":42,"resets_at":null},"seven_day":null})"));
    refresh(f, "claude_code");
    const auto good_time = newest_quota_time(f, "claude_code");

    write_log(50);
    f.service.on("GET", "/api/oauth/usage", Reply::text(503, "overloaded"));
    auto capture = log::install_capture();
    refresh(f, "claude_code");
    // The local rows alone no longer hide the failure.
    EXPECT_TRUE(has_line(capture, "WARN ledgerlark_lib::scheduler: Fetch claude_code failed: HTTP 503: overloaded"))
        << capture.text();
    auto rows = db::current_quota_snapshots(f.db(), "claude_code");
    ASSERT_TRUE(rows.has_value());
    std::optional<double> window, output;
    for (const auto& q : rows->rows) {
        if (q.quota_type == "claude_code_five_hour") window = q.used;
        if (q.quota_type == "claude_code_lookback_output_tokens") output = q.used;
    }
    EXPECT_EQ(window, 42.0);
    EXPECT_EQ(output, 50.0);
    EXPECT_EQ(rows->fetched_at, good_time);
    ASSERT_TRUE(f.state->fetch_failures.find("claude_code"));
}

// OpenCode's database held by its writer past the reader's wait (an EXCLUSIVE
// transaction of a database in rollback-journal mode): its figures are unknown,
// so the look-back rows of the last good read stay and the card says why, until
// a read succeeds.
TEST(FailedFetch, AHeldOpencodeDatabaseKeepsTheLastGoodLocalRows) {
    SchedulerFixture f;
    const auto path = f.home() / ".local/share/opencode/opencode.db";
    std::filesystem::create_directories(path.parent_path());
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    const auto writer_sql = [&](const std::string& sql) {
        EXPECT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer);
    };
    const auto add_message = [&](const char* id, double cost) {
        const int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(
                               (std::chrono::system_clock::now() - std::chrono::hours(1)).time_since_epoch())
                               .count();
        writer_sql(fmt::format(R"(INSERT INTO message VALUES ('{}', 'ses_1', {}, {}, '{{"role":"assistant","cost":{}}}');)",
                               id, at, at, cost));
    };
    const auto cost_row = [&]() -> std::optional<double> {
        auto rows = db::current_quota_snapshots(f.db(), "opencode");
        EXPECT_TRUE(rows.has_value());
        for (const auto& q : rows ? rows->rows : std::vector<providers::QuotaSnapshot>{})
            if (q.quota_type == "opencode_lookback_cost_usd") return q.used;
        return std::nullopt;
    };
    writer_sql("CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, "
               "time_updated INTEGER NOT NULL, data TEXT NOT NULL);");
    add_message("msg_1", 0.25);
    refresh(f, "opencode");
    EXPECT_EQ(cost_row(), 0.25);
    EXPECT_FALSE(f.state->fetch_failures.find("opencode"));

    add_message("msg_2", 3);
    writer_sql("BEGIN EXCLUSIVE;");
    auto capture = log::install_capture();
    refresh(f, "opencode");
    EXPECT_EQ(cost_row(), 0.25);
    auto failure = f.state->fetch_failures.find("opencode");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, "Failed to query message table: database is locked");
    EXPECT_TRUE(has_line(capture, "WARN ledgerlark_lib::scheduler: Local usage of opencode failed: "
                                  "Failed to query message table: database is locked"))
        << capture.text();

    writer_sql("COMMIT;");
    sqlite3_close(writer);
    refresh(f, "opencode");
    EXPECT_EQ(cost_row(), 3.25);
    EXPECT_FALSE(f.state->fetch_failures.find("opencode"));
}

TEST(FailedFetch, KeylessFetchAndEmptyReplyAreNoFailures) {
    SchedulerFixture f;
    // Claude Code without any token asks nothing and reports "not configured".
    f.service.on("GET", "/api/oauth/usage", Reply::text(401, "no token"));
    refresh(f, "claude_code");
    EXPECT_FALSE(f.state->fetch_failures.find("claude_code"));
    EXPECT_TRUE(f.service.requests().empty());
    // OpenCode without a key sends nothing and reports "not configured".
    refresh(f, "opencode");
    EXPECT_FALSE(f.state->fetch_failures.find("opencode"));
}

// An ordinary key cannot read the month cost: its client refuses the cost call
// by design and makes only the rate-limit call. That refusal is no failed
// refresh: the rate-limit rows and the Admin key row are stored, no failure is
// kept and no WARN line is written. A real failure of the rate-limit call still
// keeps those rows.
TEST(FailedFetch, OrdinaryKeyStoresItsRateLimitRowsWithoutAFailure) {
    struct Case {
        const char* id;
        const char* key;
        const char* limit_header;
        const char* remaining_header;
        const char* cost_path;
    } cases[] = {
        {"openai", "sk-proj-ordinary", "x-ratelimit-limit-requests", "x-ratelimit-remaining-requests",
         "/v1/organization/costs"},
        {"anthropic", "sk-ant-api03-ordinary", "anthropic-ratelimit-requests-limit",
         "anthropic-ratelimit-requests-remaining", "/v1/organizations/cost_report"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SchedulerFixture f;
        f.store(c.id, c.key);
        auto models = Reply::json(200, R"({"data":[]})");
        models.headers = {{c.limit_header, "60"}, {c.remaining_header, "59"}};
        f.service.on("GET", "/v1/models", models);
        auto capture = log::install_capture();
        refresh(f, c.id);
        const Rows rows = f.quota_types(c.id);
        EXPECT_EQ(rows, (Rows{"requests_per_min", "admin_key_needed"}));
        EXPECT_FALSE(f.state->fetch_failures.find(c.id));
        EXPECT_EQ(capture.text().find("WARN"), std::string::npos) << capture.text();
        EXPECT_EQ(f.count(std::string("SELECT COUNT(*) FROM billing_snapshots WHERE provider_id = '") + c.id + "'"), 0);
        for (const auto& r : f.service.requests()) EXPECT_NE(r.path, c.cost_path);

        f.service.on("GET", "/v1/models", Reply::text(503, "busy"));
        refresh(f, c.id);
        EXPECT_EQ(f.quota_types(c.id), rows);
        auto failure = f.state->fetch_failures.find(c.id);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->error, "HTTP 503: busy");
    }
}

// The user saves an Admin key where a project key was: that fetch brings the
// month's cost and no quota rows, and the project key's rate-limit and
// Admin-key-needed rows go with it rather than staying the latest.
TEST(FailedFetch, KeyMadeAdminReplacesTheOrdinaryKeysRows) {
    SchedulerFixture f;
    f.store("openai", "sk-proj-ordinary");
    auto models = Reply::json(200, R"({"data":[]})");
    models.headers = {{"x-ratelimit-limit-requests", "60"}, {"x-ratelimit-remaining-requests", "59"}};
    f.service.on("GET", "/v1/models", models);
    refresh(f, "openai");
    ASSERT_EQ(f.quota_types("openai"), (Rows{"requests_per_min", "admin_key_needed"}));

    f.store("openai", "sk-admin-key");
    f.service.on("GET", "/v1/organization/costs",
                 Reply::json(200, R"({"object":"page","data":[{"object":"bucket","start_time":1,"end_time":2,)"
                                  R"("results":[{"amount":{"value":33.0,"currency":"usd"}}]}],)"
                                  R"("has_more":false,"next_page":null})"));
    refresh(f, "openai");
    EXPECT_TRUE(f.quota_types("openai").empty());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM quota_snapshots WHERE provider_id = 'openai'"), 0);
    EXPECT_EQ(test::text(f.db(), "SELECT cost_usd FROM billing_snapshots WHERE provider_id = 'openai'"), "33.0");
    EXPECT_FALSE(f.state->fetch_failures.find("openai"));
}

}  // namespace
}  // namespace ledgerlark::scheduler
