// Figures a hostile service can send: not finite, percentages out of range, and
// replies too long to keep beside their billing row.
#include <gtest/gtest.h>

#include "db/queries.hpp"
#include "platform/core/log.hpp"
#include "scheduler/refresh.hpp"
#include "scheduler/usable_figures.hpp"
#include "scheduler_fixture.hpp"

namespace ledgerlark::scheduler {
namespace {

using test::has_line;
using test::Reply;
using test::SchedulerFixture;

std::map<std::string, std::optional<double>> stored_used(const SchedulerFixture& f, const char* id) {
    std::map<std::string, std::optional<double>> out;
    auto rows = db::current_quota_snapshots(f.db(), id);
    EXPECT_TRUE(rows.has_value());
    if (rows)
        for (const auto& q : rows->rows) out[q.quota_type] = q.used;
    return out;
}

TEST(UsableFigures, NonFiniteBalanceIsMissingAndFiresNoAlert) {
    SchedulerFixture f;
    f.enable_only({"deepseek"});
    f.store("deepseek", "sk-deepseek");
    f.service.on("GET", "/user/balance",
                 Reply::json(200, R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"-inf",)"
                                  R"("granted_balance":"nan","topped_up_balance":"3"}]})"));
    test::exec(f.db(), "DELETE FROM alert_rules; INSERT INTO alert_rules (id, provider_id, rule_type, threshold) "
                       "VALUES (1, 'deepseek', 'balance_below', 5);");
    platform::runtime::Runtime runtime;
    auto capture = log::install_capture();
    refresh_cycle(f.handle(&runtime), *f.state);

    auto used = stored_used(f, "deepseek");
    ASSERT_TRUE(used.contains("deepseek_balance_cny"));
    EXPECT_EQ(used["deepseek_balance_cny"], std::nullopt);
    EXPECT_EQ(used["deepseek_granted_cny"], std::nullopt);
    EXPECT_EQ(used["deepseek_topped_up_cny"], 3.0);
    EXPECT_TRUE(has_line(capture, "deepseek: deepseek_balance_cny.used = -inf is not a usable figure")) << capture.text();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM alert_events"), 0);
}

TEST(UsableFigures, PercentagesOutsideTheRangeAreMissing) {
    struct Case {
        const char* utilization;
        std::optional<double> stored;
    } cases[] = {{"-50", std::nullopt}, {"1e308", std::nullopt}, {"1000.5", std::nullopt},
                 {"0", 0.0},            {"1000", 1000.0},         {"42.5", 42.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utilization);
        SchedulerFixture f;
        f.store("claude_code", "oauth-token");
        f.service.on("GET", "/api/oauth/usage",
                     Reply::json(200, std::string(R"({"five_hour":{"utilization":)") + c.utilization +
                                          R"(,"resets_at":null}})"));
        refresh_one_provider(f.handle(), *f.state, "claude_code", Emit::no);
        auto used = stored_used(f, "claude_code");
        ASSERT_TRUE(used.contains("claude_code_five_hour"));
        EXPECT_EQ(used["claude_code_five_hour"], c.stored);
    }
}

TEST(UsableFigures, LongReplyIsNotKeptBesideItsBillingRow) {
    for (size_t pad : {size_t(100), kMaxStoredReplyBytes}) {
        SchedulerFixture f;
        f.store("openrouter", "sk-or-key");
        f.service.on("GET", "/api/v1/key",
                     Reply::json(200, R"({"data":{"label":")" + std::string(pad, 'p') + R"(","usage_monthly":4.5}})"));
        f.service.on("GET", "/api/v1/credits", Reply::json(200, R"({"data":{"total_credits":20,"total_usage":2.5}})"));
        refresh_one_provider(f.handle(), *f.state, "openrouter", Emit::no);
        auto billing = db::latest_billing_snapshot(f.db(), "openrouter");
        ASSERT_TRUE(billing.has_value() && billing->has_value());
        EXPECT_EQ((*billing)->cost_usd, 4.5);
        EXPECT_EQ((*billing)->raw_json.has_value(), pad < kMaxStoredReplyBytes) << pad;
    }
}

}  // namespace
}  // namespace ledgerlark::scheduler
