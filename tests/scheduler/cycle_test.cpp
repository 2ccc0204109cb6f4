#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "db/queries.hpp"
#include "platform/core/log.hpp"
#include "scheduler/refresh.hpp"
#include "scheduler_fixture.hpp"

namespace ledgerlark::scheduler {
namespace {

using test::has_line;
using test::SchedulerFixture;
using test::Reply;
using Posted = platform::notify::RecordingNotifier::Posted;

// anthropic (billing 1.50 this month), kimi (balance ¥5), cursor (85% / 90%) and
// the four rule types, one of each.
void arrange_cycle(SchedulerFixture& f) {
    f.enable_only({"anthropic", "kimi", "cursor"});
    f.store("anthropic", "sk-ant-key");
    f.store("kimi", "sk-kimi-key");
    f.store("cursor", "cursor-token");
    f.service.on("GET", "/v1/organizations/cost_report",
                 Reply::json(200, R"({"data":[{"starting_at":"2025-06-01T00:00:00Z","ending_at":"2025-06-02T00:00:00Z","results":[{"currency":"USD","amount":"150"}]}],"has_more":false,"next_page":null})"));
    f.service.on("GET", "/v1/models", Reply::json(200, R"({"data":[]})"));
    f.service.on("GET", "/v1/users/me/balance",
                 Reply::json(200, R"({"code":0,"status":true,"data":{"available_balance":5,"voucher_balance":0,"cash_balance":5}})"));
    f.service.on("POST", "/aiserver.v1.DashboardService/GetCurrentPeriodUsage",
                 Reply::json(200, R"({"planUsage":{"apiPercentUsed":85,"autoPercentUsed":90}})"));
    f.service.on("POST", "/aiserver.v1.DashboardService/GetAggregatedUsageEvents", Reply::json(200, R"({"aggregations":[]})"));
    test::exec(f.db(), R"(
        DELETE FROM alert_rules;
        INSERT INTO alert_rules (id, provider_id, rule_type, threshold) VALUES
            (1, NULL, 'monthly_overage', 1),
            (2, 'anthropic', 'balance_below', 10),
            (3, 'kimi', 'balance_below', 10),
            (4, 'cursor', 'quota_below', 80),
            (5, 'openai', 'spike_24h', 50);
        INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, fetched_at) VALUES
            ('openai', '2000-01-01', '2000-01-31', 0, datetime('now', '-49 hours')),
            ('openai', '2000-01-01', '2000-01-31', 0, datetime('now', '-47 hours')),
            ('openai', '2000-01-01', '2000-01-31', 10, datetime('now', '-25 hours')),
            ('openai', '2000-01-01', '2000-01-31', 10, datetime('now', '-23 hours')),
            ('openai', '2000-01-01', '2000-01-31', 35, datetime('now', '-1 hours'));)");
}

// Rule 2 never fires: Anthropic's billing row is the month's cost, not a balance.
const std::vector<std::string> kMessages = {
    "🚨 Monthly AI spend $1.50 exceeds $1.00 budget",
    "💳 Kimi (月之暗面) 余额 ¥5.00 低于 ¥10.00 阈值",
    "⚡ Cursor Included Usage at 85.0%",
    "📈 OpenAI cost spiked 150% in the last 24h",
};

std::vector<std::string> alert_messages(const SchedulerFixture& f) {
    auto r = f.db().fetch_all("SELECT message FROM alert_events ORDER BY rule_id, id",
                              [](const db::Statement& s) { return s.text(0); });
    return r ? *r : std::vector<std::string>{};
}

void cycle(const SchedulerFixture& f, platform::runtime::Runtime& runtime) {
    refresh_cycle(f.handle(&runtime), *f.state);
}

TEST(RefreshCycle, WholeCycleStoresSnapshotsFiresEachRuleOnceAndNotifies) {
    SchedulerFixture f;
    arrange_cycle(f);
    platform::runtime::Runtime runtime;
    auto capture = log::install_capture();
    cycle(f, runtime);

    EXPECT_EQ(f.count("SELECT COUNT(*) FROM billing_snapshots WHERE provider_id = 'anthropic' AND cost_usd = 1.5"), 1);
    EXPECT_EQ(f.quota_types("kimi").size(), 5u);
    EXPECT_EQ(f.quota_types("cursor"), (std::vector<std::string>{"cursor_api", "cursor_auto"}));
    EXPECT_EQ(alert_messages(f), kMessages);

    // Four alerts, then the one data event of the cycle, then the completion line.
    std::vector<std::string> names(4, "alert-fired");
    names.push_back("provider-data-updated");
    EXPECT_EQ(f.events->names(), names);
    EXPECT_TRUE(has_line(capture, "INFO ledgerlark_lib::scheduler: Provider refresh complete"));
    ASSERT_TRUE(test::wait_for_posts(*f.notifier, 4));
    auto posted = f.notifier->posted();
    std::vector<std::string> bodies;
    for (const auto& p : posted) {
        EXPECT_EQ(p.title, "Ledgerlark");
        bodies.push_back(p.body);
    }
    std::ranges::sort(bodies);
    auto expected = kMessages;
    std::ranges::sort(expected);
    EXPECT_EQ(bodies, expected);

    // The next cycle writes new snapshots but fires nothing again.
    f.events->clear();
    cycle(f, runtime);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM billing_snapshots WHERE provider_id = 'anthropic'"), 2);
    EXPECT_EQ(alert_messages(f), kMessages);
    EXPECT_EQ(f.events->names(), std::vector<std::string>{"provider-data-updated"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(f.notifier->posted().size(), 4u);
}

// $1.50 of Anthropic and ¥10 of Zhipu this month: a $5 budget lies between the
// dollar sum and the sum of both, and yuan are not dollars.
TEST(RefreshCycle, TheBudgetCountsDollarsOnly) {
    SchedulerFixture f;
    f.enable_only({"anthropic", "zhipu"});
    f.store("anthropic", "sk-ant-admin01-key");
    f.store("zhipu", "zhipu-key.abc");
    f.service.on("GET", "/v1/organizations/cost_report",
                 Reply::json(200, R"({"data":[{"starting_at":"2025-06-01T00:00:00Z","ending_at":"2025-06-02T00:00:00Z","results":[{"currency":"USD","amount":"150"}]}],"has_more":false,"next_page":null})"));
    f.service.on("GET", "/api/biz/account/query-customer-account-report",
                 Reply::json(200, R"({"success":true,"code":200,"data":{"availableBalance":20,"todaySpendAmount":10}})"));
    test::exec(f.db(), "DELETE FROM alert_rules; INSERT INTO alert_rules (id, provider_id, rule_type, threshold) "
                       "VALUES (1, NULL, 'monthly_overage', 5)");
    platform::runtime::Runtime runtime;
    cycle(f, runtime);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM billing_snapshots WHERE provider_id = 'zhipu' AND currency = 'CNY'"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM billing_snapshots WHERE provider_id = 'anthropic' AND cost_usd = 1.5"), 1);
    EXPECT_TRUE(alert_messages(f).empty());
    EXPECT_EQ(f.events->names(), std::vector<std::string>{"provider-data-updated"});
}

TEST(RefreshCycle, NoEnabledProviderStillEvaluatesAndEmitsOnce) {
    SchedulerFixture f;
    f.enable_only({});
    test::exec(f.db(), "DELETE FROM alert_rules; INSERT INTO alert_rules (id, provider_id, rule_type, threshold) "
                              "VALUES (1, NULL, 'monthly_overage', 0)");
    platform::runtime::Runtime runtime;
    cycle(f, runtime);
    EXPECT_TRUE(f.service.requests().empty());
    EXPECT_EQ(f.events->names(), (std::vector<std::string>{"alert-fired", "provider-data-updated"}));
}

TEST(RefreshCycle, FailingProvidersWarnAndTheCycleGoesOn) {
    SchedulerFixture f;
    f.enable_only({"anthropic", "openai", "deepseek", "kimi"});
    f.store("anthropic", "sk-ant-key");
    f.store("openai", "sk-openai-key");
    f.store("deepseek", "sk-deepseek-key");
    f.store("kimi", "sk-kimi-key");
    // openai: nothing listens at its address.
    int closed_port = 0;
    {
        test::FakeService gone;
        closed_port = gone.port();
    }
    f.tc.env->set(providers::service_variable(providers::ServiceKey::OpenaiApi),
                  "http://127.0.0.1:" + std::to_string(closed_port));
    f.tc.context.urls = std::make_shared<const providers::ServiceUrls>(*f.tc.env);
    const state::AppState with_closed_port(f.state->db, providers::build_provider_registry(f.tc.context), f.secrets);
    f.service.on("GET", "/v1/organizations/cost_report", Reply::text(500, "upstream exploded"));
    f.service.on("GET", "/v1/models", Reply::text(500, "upstream exploded"));
    f.service.on("GET", "/user/balance", Reply::json(200, "<html>not json</html>"));
    f.service.on("GET", "/v1/users/me/balance",
                 Reply::json(200, R"({"code":0,"status":true,"data":{"available_balance":49.5,"voucher_balance":20,"cash_balance":29.5}})"));

    auto capture = log::install_capture();
    platform::runtime::Runtime runtime;
    refresh_cycle(f.handle(&runtime), with_closed_port);
    const std::string text = capture.text();
    EXPECT_TRUE(has_line(capture, "WARN ledgerlark_lib::scheduler: Fetch anthropic failed: HTTP 500: upstream exploded")) << text;
    EXPECT_TRUE(has_line(capture, "WARN ledgerlark_lib::scheduler: Fetch openai failed: Network error: ")) << text;
    EXPECT_TRUE(has_line(capture, "WARN ledgerlark_lib::scheduler: Fetch deepseek failed: ")) << text;
    EXPECT_TRUE(has_line(capture, "INFO ledgerlark_lib::scheduler: Provider refresh complete")) << text;
    EXPECT_EQ(f.quota_types("kimi").size(), 5u) << "the provider after the failures is still refreshed";
    for (const char* secret : {"sk-ant-key", "sk-openai-key", "sk-deepseek-key", "sk-kimi-key"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(RefreshCycle, CommandRefreshBesideTheScheduledCycleCorruptsNothing) {
    SchedulerFixture f;
    arrange_cycle(f);
    platform::runtime::Runtime runtime;
    const auto app = f.handle(&runtime);
    std::thread scheduled([&] { refresh_cycle(app, *f.state); });
    std::thread command([&] {
        for (const char* id : {"kimi", "cursor", "anthropic"})
            refresh_one_provider(app, *f.state, id, Emit::yes);
    });
    scheduled.join();
    command.join();
    // One billing row per fetch; a command refresh that meets the cycle's own
    // refresh of that provider shares it instead of fetching again.
    const auto reports = std::ranges::count_if(f.service.requests(), [](const test::RecordedRequest& r) {
        return r.path == "/v1/organizations/cost_report";
    });
    EXPECT_TRUE(reports == 1 || reports == 2) << reports;
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM billing_snapshots WHERE provider_id = 'anthropic'"), reports);
    EXPECT_EQ(f.quota_types("kimi").size(), 5u);
    EXPECT_EQ(f.quota_types("cursor"), (std::vector<std::string>{"cursor_api", "cursor_auto"}));
    for (int rule = 1; rule <= 5; ++rule)  // rule 2 watches Anthropic, which has no balance
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM alert_events WHERE rule_id = " + std::to_string(rule)), rule == 2 ? 0 : 1)
            << rule;
    EXPECT_EQ(f.events->count("provider-data-updated"), 4u);
}

// Twenty fresh rules that all hold, judged by six cycles at once on the same
// file: each rule records one alert, posts one notification and emits once.
TEST(RefreshCycle, SixCyclesAtOnceFireEachFreshRuleOnce) {
    SchedulerFixture f;
    f.enable_only({});
    std::string rules = "DELETE FROM alert_rules; INSERT INTO alert_rules (id, provider_id, rule_type, threshold) VALUES ";
    for (int id = 1; id <= 20; ++id)
        rules += (id > 1 ? ", (" : "(") + std::to_string(id) + ", NULL, 'monthly_overage', " + std::to_string(id) + ")";
    test::exec(f.db(), rules + ";"
                       "INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd) VALUES "
                       "('openai', strftime('%Y-%m-01', 'now'), date('now'), 50)");
    platform::runtime::Runtime runtime;
    const auto app = f.handle(&runtime);
    std::atomic<int> ready = 0;
    std::vector<std::thread> cycles;
    for (int i = 0; i < 6; ++i)
        cycles.emplace_back([&] {
            ++ready;
            while (ready < 6) std::this_thread::yield();
            refresh_cycle(app, *f.state);
        });
    for (auto& t : cycles) t.join();

    EXPECT_EQ(f.count("SELECT COUNT(*) FROM alert_events"), 20);
    EXPECT_EQ(f.count("SELECT COUNT(DISTINCT rule_id) FROM alert_events"), 20);
    EXPECT_EQ(f.events->count("alert-fired"), 20u);
    EXPECT_EQ(f.events->count("provider-data-updated"), 6u);
    ASSERT_TRUE(test::wait_for_posts(*f.notifier, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(f.notifier->posted().size(), 20u);
}

}  // namespace
}  // namespace ledgerlark::scheduler
