#include <gtest/gtest.h>

#include "db/queries.hpp"
#include "platform/core/log.hpp"
#include "platform/core/time_format.hpp"
#include "providers/codex_rows.hpp"
#include "scheduler/refresh.hpp"
#include "scheduler_fixture.hpp"

namespace ledgerlark::scheduler {
namespace {

using test::has_line;
using test::SchedulerFixture;
using test::Reply;
using Rows = std::vector<std::string>;
using providers::codex_plan_code;
using providers::codex_plan_rows;
using providers::remove_codex_plan_rows;

constexpr const char* kEvent = "provider-data-updated";

// A login token whose payload holds `claims` (the payload is padded with blanks to
// a whole number of Base64 groups, so no padding characters are needed).
std::string id_token(std::string claims) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    while (claims.size() % 3 != 0) claims += ' ';
    std::string out;
    for (size_t i = 0; i < claims.size(); i += 3) {
        const unsigned v = unsigned((unsigned char)claims[i]) << 16 | unsigned((unsigned char)claims[i + 1]) << 8 |
                           unsigned((unsigned char)claims[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
    }
    return "e30." + out + ".sig";
}

void plan_login(const SchedulerFixture& f, const std::string& claims) {
    std::string tokens = R"({"auth_mode":"chatgpt","tokens":{"access_token":"at-secret")";
    if (!claims.empty()) tokens += R"(,"id_token":")" + id_token(claims) + "\"";
    f.tc.home.write(".codex/auth.json", tokens + "}}");
}

void refresh(const SchedulerFixture& f, const char* id, Emit emit = Emit::no) {
    refresh_one_provider(f.handle(), *f.state, id, emit);
}

TEST(CodexRows, PlanCodesAndRowReplacement) {
    const std::pair<const char*, double> codes[] = {{"free", 0}, {"Plus", 1}, {"PRO", 2}, {"team", 3},
                                                    {"ENTERPRISE", 3}, {"Business", 4}, {"edu", 5},
                                                    {"go", 6}, {"gopro", 99}, {"", 99}, {" pro", 99}};
    for (auto [text, code] : codes) EXPECT_EQ(codex_plan_code(text), code) << text;

    using machine::CodexAuthMode;
    EXPECT_EQ(codex_plan_rows({std::nullopt, "sk-x", CodexAuthMode::apikey_openrouter}),
              (std::vector<providers::QuotaSnapshot>{{"codex", "codex_auth_mode", 2.0, {}, {}}}));

    std::vector<providers::QuotaSnapshot> rows = {{"codex", "codex_plan_type", 1.0, {}, {}},
                                                  {"codex", "codex_five_hour", 10.0, 100.0, {}},
                                                  {"codex", "codex_auth_mode", 0.0, {}, {}},
                                                  {"codex", "codex_auth_mode_x", 5.0, {}, {}}};
    remove_codex_plan_rows(rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].quota_type, "codex_five_hour");
    EXPECT_EQ(rows[1].quota_type, "codex_auth_mode_x");
}

TEST(RefreshOne, SkippedProvidersFetchAndWriteNothing) {
    struct Case {
        const char* id;
        const char* line;
    } cases[] = {
        {"anthropic", "DEBUG ledgerlark_lib::scheduler: No credential for anthropic, skipping"},
        {"cursor", "DEBUG ledgerlark_lib::scheduler: No credential for cursor, skipping"},
        {"codex", "DEBUG ledgerlark_lib::scheduler: codex: not configured — skipping"},
    };
    for (const auto& c : cases) {
        SchedulerFixture f;
        auto capture = log::install_capture();
        refresh(f, c.id, Emit::yes);
        EXPECT_TRUE(has_line(capture, c.line)) << capture.text();
        EXPECT_EQ(std::ranges::count_if(capture.lines(),
                                        [](const std::string& l) { return l.find("lib::scheduler:") != l.npos; }),
                  1)
            << capture.text();
        EXPECT_TRUE(f.service.requests().empty()) << c.id;
        EXPECT_EQ(f.events->count(kEvent), 0u) << c.id;
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM billing_snapshots") + f.count("SELECT COUNT(*) FROM quota_snapshots"), 0);
    }
}

TEST(RefreshOne, TheKeyOfARefreshAndARowWhoseKeyIsGone) {
    const std::string balance = R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"1.00",)"
                                R"("granted_balance":"0","topped_up_balance":"1.00"}]})";
    auto sent_key = [](const SchedulerFixture& f) {
        auto requests = f.service.requests();
        return requests.empty() ? std::string() : requests.back().header("Authorization").value_or("");
    };

    // A found key stands for its provider, saved or not, even over an older saved one.
    SchedulerFixture f;
    f.service.on("GET", "/user/balance", Reply::json(200, balance));
    f.store("deepseek", "sk-saved-earlier");
    f.state->found_keys.saving("deepseek", "sk-found");
    f.state->found_keys.saved("deepseek", "no Secret Service");
    refresh(f, "deepseek");
    EXPECT_EQ(sent_key(f), "Bearer sk-found");
    // Once the user changed the key, the saved one comes first ...
    f.state->found_keys.changed_by_user("deepseek");
    refresh(f, "deepseek");
    EXPECT_EQ(sent_key(f), "Bearer sk-saved-earlier");
    // ... and the found one still serves when nothing is saved.
    test::exec(f.db(), "DELETE FROM credentials");
    refresh(f, "deepseek");
    EXPECT_EQ(sent_key(f), "Bearer sk-found");
    EXPECT_GT(f.count("SELECT COUNT(*) FROM quota_snapshots WHERE provider_id = 'deepseek'"), 0);

    // A row whose key the Secret Service no longer holds is the refresh's error.
    SchedulerFixture g;
    g.store("kimi", "sk-kimi-saved");
    g.secrets->erase("kimi");
    auto capture = log::install_capture();
    refresh(g, "kimi", Emit::yes);
    EXPECT_TRUE(g.service.requests().empty());
    auto failure = g.state->fetch_failures.find("kimi");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error,
              "The saved key for kimi is missing from the Secret Service (org.freedesktop.secrets): save it again");
    EXPECT_TRUE(has_line(capture, "WARN ledgerlark_lib::scheduler: Fetch kimi failed: The saved key for kimi"));
    EXPECT_EQ(g.events->count(kEvent), 1u);
    // A Secret Service that fails says so in its own words.
    g.secrets->fail_with("Secret Service (org.freedesktop.secrets) lookup failed: no bus");
    refresh(g, "kimi");
    EXPECT_EQ(g.state->fetch_failures.find("kimi")->error,
              "Secret Service (org.freedesktop.secrets) lookup failed: no bus");
}

TEST(RefreshOne, StoredCredentialWithoutClientIsSilent) {
    SchedulerFixture f;
    f.store("anthropic", "sk-ant-stored");
    const state::AppState no_clients(f.state->db, std::make_shared<providers::ProviderRegistry>(), f.secrets);
    auto capture = log::install_capture();
    refresh_one_provider(f.handle(), no_clients, "anthropic", Emit::yes);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    EXPECT_TRUE(f.service.requests().empty());
    EXPECT_EQ(f.events->count(kEvent), 0u);
}

TEST(RefreshOne, CursorUsesTheStoredCredentialBeforeTheLocalToken) {
    SchedulerFixture f;
    f.store("cursor", "cursor-stored-token");
    f.service.on("POST", "/aiserver.v1.DashboardService/GetCurrentPeriodUsage",
                 Reply::json(200, R"({"planUsage":{"apiPercentUsed":12}})"));
    f.service.on("POST", "/aiserver.v1.DashboardService/GetAggregatedUsageEvents", Reply::json(200, R"({"aggregations":[]})"));
    auto capture = log::install_capture();
    refresh(f, "cursor");
    EXPECT_TRUE(has_line(capture, "INFO ledgerlark_lib::scheduler: Fetching cursor…")) << capture.text();
    EXPECT_FALSE(has_line(capture, "cursor-stored-token")) << "the credential never reaches the log";
    const auto log = f.service.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].header("Authorization").value_or("").find("cursor-stored-token"), std::string::npos);
    EXPECT_EQ(f.quota_types("cursor"), (Rows{"cursor_api"}));
}

TEST(RefreshOne, ClaudeCodeWithoutTokenAsksNothingAndStillWritesItsLookbackRows) {
    SchedulerFixture f;
    const std::string ts = platform::format_rfc3339_utc(std::chrono::system_clock::now() - std::chrono::hours(2));
    f.tc.home.write(".claude/projects/p/s.jsonl",
                 R"({"type":"assistant","timestamp":")" + ts +
                     R"(","message":{"usage":{"input_tokens":100,"output_tokens":20}}})" "\n");
    // The service would answer anyone: only what is sent to it tells.
    f.service.on("GET", "/api/oauth/usage", Reply::json(200, R"({"five_hour":{"utilization":42,"resets_at":null}})"));
    auto capture = log::install_capture();
    refresh(f, "claude_code", Emit::yes);
    EXPECT_TRUE(has_line(capture, "DEBUG ledgerlark_lib::scheduler: claude_code: no OAuth token — local lookback only"));
    EXPECT_TRUE(f.service.requests().empty()) << "no request with an empty bearer token";
    // Nothing was asked, and the look-back rows make the list non-empty: no WARN line.
    EXPECT_FALSE(has_line(capture, "WARN")) << capture.text();
    EXPECT_EQ(f.quota_types("claude_code"),
              (Rows{"claude_code_lookback_window_days", "claude_code_lookback_input_tokens",
                    "claude_code_lookback_output_tokens", "claude_code_lookback_tokens"}));
    EXPECT_EQ(f.events->count(kEvent), 1u);

    // Logged in: the usage call goes out with the token and adds its window.
    f.tc.home.claude_token("sk-ant-oat01-logged-in");
    refresh(f, "claude_code");
    const auto sent = f.service.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api/oauth/usage");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-ant-oat01-logged-in");
    EXPECT_EQ(f.quota_types("claude_code").front(), "claude_code_five_hour");
}

TEST(RefreshOne, CodexPlanRowsFollowTheDetection) {
    struct Case {
        std::string claims;
        std::optional<double> plan_code;
    } cases[] = {{R"({"chatgpt_plan_type":"ENTERPRISE"})", 3.0}, {R"({"plan_type":"business"})", 4.0}, {R"({"plan_type":"k12"})", 99.0}, {"", std::nullopt}};
    for (const auto& c : cases) {
        SchedulerFixture f;
        plan_login(f, c.claims);
        // The service answers with its own rows and stale set-up rows.
        f.service.on("GET", "/backend-api/wham/usage",
                     Reply::json(200, R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":10,)"
                                      R"("limit_window_seconds":18000},"secondary_window":null}})"));
        refresh(f, "codex");
        auto quotas = db::latest_quota_snapshots(f.db(), "codex");
        ASSERT_TRUE(quotas.has_value());
        auto types = f.quota_types("codex");
        ASSERT_GE(types.size(), 3u) << c.claims;
        EXPECT_EQ(types[0], "codex_five_hour");
        const size_t setup_rows = c.plan_code ? 2 : 1;
        EXPECT_EQ(types[types.size() - setup_rows], "codex_auth_mode") << c.claims;
        EXPECT_EQ(std::ranges::count(types, "codex_auth_mode"), 1);
        std::optional<double> plan;
        for (const auto& q : *quotas) {
            if (q.quota_type == "codex_auth_mode") {
                EXPECT_EQ(q.used, 0.0);
            }
            if (q.quota_type == "codex_plan_type") plan = q.used;
        }
        EXPECT_EQ(plan, c.plan_code) << c.claims;
        if (c.plan_code) {
            EXPECT_EQ(types.back(), "codex_plan_type");
        }
    }
}

TEST(RefreshOne, FailedFetchWarnsKeepsOldRowsAndStillEmits) {
    SchedulerFixture f;
    f.store("anthropic", "sk-ant-key");
    ASSERT_TRUE(db::replace_quota_snapshots(f.db(), "anthropic", {{"anthropic", "old_row", 1.0, {}, {}}}).has_value());
    f.service.on("GET", "/v1/organizations/cost_report", Reply::text(500, "server down"));
    f.service.on("GET", "/v1/models", Reply::text(500, "server down"));
    auto capture = log::install_capture();
    refresh(f, "anthropic", Emit::yes);
    EXPECT_TRUE(has_line(capture, "WARN ledgerlark_lib::scheduler: Fetch anthropic failed: HTTP 500: server down"))
        << capture.text();
    EXPECT_EQ(f.quota_types("anthropic"), (Rows{"old_row"}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM billing_snapshots"), 0);
    EXPECT_EQ(f.events->count(kEvent), 1u);
}

// The rows of a fetch replace the last fetch's, also when it brings none.
TEST(RefreshOne, BillingWithoutQuotasAppendsAndReplacesQuotaRows) {
    SchedulerFixture f;
    f.store("anthropic", "sk-ant-key");
    ASSERT_TRUE(db::replace_quota_snapshots(f.db(), "anthropic", {{"anthropic", "old_row", 1.0, {}, {}}}).has_value());
    f.service.on("GET", "/v1/organizations/cost_report",
                 Reply::json(200, R"({"data":[{"starting_at":"2025-06-01T00:00:00Z","ending_at":"2025-06-02T00:00:00Z","results":[{"currency":"USD","amount":"1500"}]}],"has_more":false,"next_page":null})"));
    f.service.on("GET", "/v1/models", Reply::json(200, R"({"data":[]})"));
    refresh(f, "anthropic");
    refresh(f, "anthropic");
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM billing_snapshots WHERE provider_id = 'anthropic' AND cost_usd = 15.0"), 2);
    EXPECT_TRUE(f.quota_types("anthropic").empty());
    EXPECT_EQ(f.events->count(kEvent), 0u);
}

TEST(RefreshOne, FailedBillingWriteDoesNotStopTheQuotaWrite) {
    SchedulerFixture f;
    f.store("openrouter", "sk-or-key");
    // A trigger that refuses billing rows stands in for a failing write.
    test::exec(f.db(), "CREATE TRIGGER no_billing BEFORE INSERT ON billing_snapshots "
                              "BEGIN SELECT RAISE(ABORT, 'billing refused'); END");
    f.service.on("GET", "/api/v1/key", Reply::json(200, R"({"data":{"label":"k","limit":null,"limit_remaining":5,"usage_monthly":4.5}})"));
    f.service.on("GET", "/api/v1/credits", Reply::json(200, R"({"data":{"total_credits":20,"total_usage":2.5}})"));
    auto capture = log::install_capture();
    refresh(f, "openrouter");
    EXPECT_TRUE(has_line(capture, "WARN ledgerlark_lib::scheduler: DB insert billing openrouter: billing refused"))
        << capture.text();
    EXPECT_FALSE(f.quota_types("openrouter").empty());
}

}  // namespace
}  // namespace ledgerlark::scheduler
