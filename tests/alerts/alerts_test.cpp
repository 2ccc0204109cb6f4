#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "alerts/alerts.hpp"
#include "alerts/figures.hpp"
#include "support/db_helpers.hpp"
#include "db/queries.hpp"
#include "platform/core/log.hpp"
#include "platform/events/recording_sink.hpp"

namespace ledgerlark::alerts {
namespace {

using test::exec;

struct Fixture {
    test::TempDir dir;
    db::DbPool pool = test::fresh(dir.path());
    std::shared_ptr<platform::events::RecordingSink> events = std::make_shared<platform::events::RecordingSink>();
    std::shared_ptr<platform::notify::RecordingNotifier> notifier =
        std::make_shared<platform::notify::RecordingNotifier>();
    state::AppHandle app{events, notifier, nullptr, std::make_shared<platform::MapEnvironment>(),
                         std::make_shared<platform::ManualClock>(), {}};  // no runtime: posts at once

    Fixture() { exec(pool, "DELETE FROM alert_rules"); }
    void rule(const std::string& provider, const std::string& type, double threshold) {
        exec(pool, "INSERT INTO alert_rules (id, provider_id, rule_type, threshold) VALUES (7, " + provider + ", '" +
                       type + "', " + std::to_string(threshold) + ")");
    }
    // Billing row of `provider` fetched `hours_ago` hours ago.
    void billing(const std::string& provider, double cost, double hours_ago, const std::string& period_start = "",
                 const std::string& currency = "USD") {
        const std::string start = period_start.empty() ? "strftime('%Y-%m-01', 'now')" : "'" + period_start + "'";
        exec(pool, "INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, currency, fetched_at) "
                   "VALUES ('" + provider + "', " + start + ", date('now'), " + std::to_string(cost) + ", '" + currency +
                       "', datetime('now', '-" + std::to_string(int(hours_ago * 60)) + " minutes'))");
    }
    void quotas(const std::string& provider, std::vector<db::QuotaSnapshot> rows) {
        ASSERT_TRUE(db::replace_quota_snapshots(pool, provider, rows).has_value());
    }
    std::vector<std::string> messages() {
        auto r = pool.fetch_all("SELECT message FROM alert_events ORDER BY id", [](const db::Statement& s) { return s.text(0); });
        return r ? *r : std::vector<std::string>{};
    }
    int64_t events_of_rule() { return test::count(pool, "SELECT COUNT(*) FROM alert_events WHERE rule_id = 7"); }
};

using Rows = std::vector<db::QuotaSnapshot>;
using Arrange = std::function<void(Fixture&)>;

// OpenAI's month-to-date rows, fetched 48.5, 47.5, 24.5, 23.5 and 0.5 h ago:
// `prior` spent between the second and third, `recent` between the last two,
// each wholly inside its day. With `month_start`, a month begins between the
// third and fourth rows, whose amount falls from $300 to 0.
Arrange two_days(double prior, double recent, bool month_start = false) {
    return [=](Fixture& f) {
        const std::string old = month_start ? "2000-01-01" : "";
        const double base = month_start ? 300 : 5;
        f.billing("openai", base, 48.5, old);
        f.billing("openai", base, 47.5, old);
        f.billing("openai", base + prior, 24.5, old);
        const double carried = month_start ? 0 : base + prior;
        f.billing("openai", carried, 23.5);
        f.billing("openai", carried + recent, 0.5);
    };
}

TEST(AlertRules, MessagesAndNonFiringCases) {
    struct Case {
        const char* name;
        std::string provider;  // SQL text: 'id' or NULL
        const char* type;
        double threshold;
        Arrange arrange;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {"spike", "'openai'", "spike_24h", 50, two_days(10, 25), "📈 OpenAI cost spiked 150% in the last 24h"},
        {"spike below threshold", "'openai'", "spike_24h", 200, two_days(10, 25), std::nullopt},
        {"spike across a month's start", "'openai'", "spike_24h", 50, two_days(10, 25, true),
         "📈 OpenAI cost spiked 150% in the last 24h"},
        {"steady spend across a month's start", "'openai'", "spike_24h", 0, two_days(10, 10, true), std::nullopt},
        {"steady spend within a month", "'openai'", "spike_24h", 0, two_days(10, 10), std::nullopt},
        {"spike without the day before seen", "'openai'", "spike_24h", 50,
         [](Fixture& f) { f.billing("openai", 10, 30); f.billing("openai", 25, 1); }, std::nullopt},
        {"spike after a day without spend", "'openai'", "spike_24h", 50, two_days(0, 25), std::nullopt},
        {"spike rise cut toward zero", "'openai'", "spike_24h", 10, two_days(3, 4), "📈 OpenAI cost spiked 33% in the last 24h"},
        {"cursor first row at threshold", "'cursor'", "quota_below", 80,
         [](Fixture& f) { f.quotas("cursor", {{"cursor", "cursor_api", 0.0, 85.0, {}}, {"cursor", "cursor_auto", 0.0, 90.0, {}}}); },
         "⚡ Cursor Included Usage at 85.0%"},
        {"cursor exactly at threshold", "'cursor'", "quota_below", 80,
         [](Fixture& f) { f.quotas("cursor", {{"cursor", "cursor_api", 99.0, 79.9, {}}, {"cursor", "cursor_auto", 0.0, 80.0, {}}}); },
         "⚡ Cursor Included Usage at 80.0%"},
        {"claude code uses used", "'claude_code'", "quota_below", 90,
         [](Fixture& f) { f.quotas("claude_code", {{"claude_code", "claude_code_five_hour", 95.55, 100.0, {}}}); },
         "⚡ Claude Code quota at 95.6%"},  // 95.55 as written, not the double a hair below it
        {"cursor percentage rounded as the card rounds it", "'cursor'", "quota_below", 150,
         [](Fixture& f) { f.quotas("cursor", {{"cursor", "cursor_api", 0.0, 150.25, {}}}); },
         "⚡ Cursor Included Usage at 150.3%"},
        {"kimi CNY", "'kimi'", "balance_below", 10,
         [](Fixture& f) { f.quotas("kimi", {{"kimi", "kimi_balance_cny", 5.0, {}, {}}}); }, "💳 Kimi (月之暗面) 余额 ¥5.00 低于 ¥10.00 阈值"},
        {"kimi without balance row", "'kimi'", "balance_below", 10,
         [](Fixture& f) { f.quotas("kimi", {{"kimi", "kimi_cash_cny", 1.0, {}, {}}}); }, std::nullopt},
        {"zhipu CNY", "'zhipu'", "balance_below", 10,
         [](Fixture& f) { f.quotas("zhipu", {{"zhipu", "zhipu_balance_cny", 2.5, {}, {}}}); }, "💳 智谱 GLM (Z.ai) 余额 ¥2.50 低于 ¥10.00 阈值"},
        {"deepseek first row with used", "'deepseek'", "balance_below", 10,
         [](Fixture& f) {
             f.quotas("deepseek", {{"deepseek", "deepseek_balance_cny", {}, {}, {}}, {"deepseek", "deepseek_balance_usd", 3.0, {}, {}}});
         },
         "💳 DeepSeek 余额 $3.00 低于 $10.00 阈值"},
        {"kimi international balance in USD", "'kimi'", "balance_below", 10,
         [](Fixture& f) { f.quotas("kimi", {{"kimi", "kimi_balance_usd", 5.0, {}, {}}}); }, "💳 Kimi (月之暗面) 余额 $5.00 低于 $10.00 阈值"},
        {"zhipu Z.ai balance in USD", "'zhipu'", "balance_below", 10,
         [](Fixture& f) { f.quotas("zhipu", {{"zhipu", "zhipu_balance_usd", 2.5, {}, {}}}); }, "💳 智谱 GLM (Z.ai) 余额 $2.50 低于 $10.00 阈值"},
        {"deepseek watches the currency holding the most", "'deepseek'", "balance_below", 200,
         [](Fixture& f) {
             f.quotas("deepseek", {{"deepseek", "deepseek_balance_cny", 150.0, {}, {}},
                                   {"deepseek", "deepseek_balance_usd", 3.0, {}, {}}});
         },
         "💳 DeepSeek 余额 ¥150.00 低于 ¥200.00 阈值"},
        {"deepseek in euros", "'deepseek'", "balance_below", 60,
         [](Fixture& f) { f.quotas("deepseek", {{"deepseek", "deepseek_balance_eur", 50.0, {}, {}}}); },
         "💳 DeepSeek 余额 €50.00 低于 €60.00 阈值"},
        {"another currency is named by its code", "'deepseek'", "balance_below", 2000,
         [](Fixture& f) { f.quotas("deepseek", {{"deepseek", "deepseek_balance_chf", 1234.5, {}, {}}}); },
         "💳 DeepSeek 余额 CHF 1,234.50 低于 CHF 2,000.00 阈值"},
        {"a threshold is printed as set", "'kimi'", "balance_below", 0.5,
         [](Fixture& f) { f.quotas("kimi", {{"kimi", "kimi_balance_cny", -10.5, {}, {}}}); },
         "💳 Kimi (月之暗面) 余额 -¥10.50 低于 ¥0.50 阈值"},
        {"a tiny balance", "'zhipu'", "balance_below", 1,
         [](Fixture& f) { f.quotas("zhipu", {{"zhipu", "zhipu_balance_cny", 0.001, {}, {}}}); },
         "💳 智谱 GLM (Z.ai) 余额 <¥0.01 低于 ¥1.00 阈值"},
        {"the name the user sees", "'kimi'", "balance_below", 10,
         [](Fixture& f) {
             exec(f.pool, "UPDATE providers SET display_name = 'Moonshot' WHERE id = 'kimi'");
             f.quotas("kimi", {{"kimi", "kimi_balance_cny", 5.0, {}, {}}});
         },
         "💳 Moonshot 余额 ¥5.00 低于 ¥10.00 阈值"},
        {"openrouter row without used falls back to billing", "'openrouter'", "balance_below", 10,
         [](Fixture& f) {
             f.quotas("openrouter", {{"openrouter", "openrouter_balance", {}, {}, {}}});
             f.billing("openrouter", 4.5, 1);
         },
         "💳 OpenRouter 余额 $4.50 低于 $10.00 阈值"},
        // The newest billing row of these is the month's cost, not a balance.
        {"anthropic has no balance", "'anthropic'", "balance_below", 50, [](Fixture& f) { f.billing("anthropic", 33, 1); },
         std::nullopt},
        {"openai has no balance", "'openai'", "balance_below", 10,
         [](Fixture& f) {
             f.billing("openai", 0, 1);
             f.quotas("openai", {{"openai", "requests_per_min", 1.0, 60.0, {}}});
         },
         std::nullopt},
        {"cursor has no balance", "'cursor'", "balance_below", 1e9,
         [](Fixture& f) { f.billing("cursor", 1, 1, "", "CNY"); }, std::nullopt},
        {"monthly sum at threshold", "NULL", "monthly_overage", 100,
         [](Fixture& f) {
             f.billing("openai", 999, 3);  // older row of the same provider: not counted
             f.billing("openai", 60, 1);
             f.billing("anthropic", 40, 1);
             f.billing("kimi", 500, 1, "2000-01-01");  // newest row from another month adds nothing
         },
         "🚨 Monthly AI spend $100.00 exceeds $100.00 budget"},
        {"monthly tie on the newest fetched_at counts the higher id once", "NULL", "monthly_overage", 100,
         [](Fixture& f) {
             // Two refreshes within one second share fetched_at.
             for (const char* cost : {"60", "70"})
                 exec(f.pool, std::string("INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, "
                                          "currency, fetched_at) VALUES ('openai', strftime('%Y-%m-01', 'now'), "
                                          "date('now'), ") + cost + ", 'USD', datetime('now', 'start of day'))");
             f.billing("anthropic", 40, 48);
         },
         "🚨 Monthly AI spend $110.00 exceeds $100.00 budget"},
        {"monthly below", "NULL", "monthly_overage", 100, [](Fixture& f) { f.billing("openai", 99.99, 1); }, std::nullopt},
        {"budget with cents and a sum in thousands", "NULL", "monthly_overage", 99.5,
         [](Fixture& f) { f.billing("openai", 1234.567, 1); }, "🚨 Monthly AI spend $1,234.57 exceeds $99.50 budget"},
        // $60 of billing and $30 of fixed costs in dollars; ¥25 of Zhipu and a ¥100
        // fixed cost are not dollars. The rule lies between the two sums.
        {"monthly sum counts dollars only", "NULL", "monthly_overage", 95,
         [](Fixture& f) {
             f.billing("openai", 60, 1);
             f.billing("zhipu", 25, 1, "", "CNY");
             exec(f.pool, "INSERT INTO custom_subscriptions (name, category, cost_monthly, currency, enabled) VALUES "
                          "('Plan', 'AI', 30, 'USD', 1), ('Yuan plan', 'AI', 100, 'CNY', 1), ('Off', 'AI', 500, 'USD', 0)");
         },
         std::nullopt},
        {"monthly sum adds dollar fixed costs", "NULL", "monthly_overage", 90,
         [](Fixture& f) {
             f.billing("openai", 60, 1);
             exec(f.pool, "INSERT INTO custom_subscriptions (name, category, cost_monthly, currency, enabled) VALUES "
                          "('Plan', 'AI', 30, 'USD', 1)");
         },
         "🚨 Monthly AI spend $90.00 exceeds $90.00 budget"},
        {"spike without provider", "NULL", "spike_24h", 0, two_days(1, 5),
         std::nullopt},
        {"balance without provider", "NULL", "balance_below", 1e9, [](Fixture& f) { f.billing("openai", 1, 1); }, std::nullopt},
        {"unknown rule type", "'openai'", "weekly_fancy", 0, [](Fixture&) {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.rule(c.provider, c.type, c.threshold);
        c.arrange(f);
        evaluate_alerts(f.app, f.pool);
        if (c.message) {
            EXPECT_EQ(f.messages(), std::vector<std::string>{*c.message}) << c.name;
            EXPECT_EQ(f.notifier->posted(),
                      (std::vector<platform::notify::RecordingNotifier::Posted>{{"Ledgerlark", *c.message}}))
                << c.name;
            EXPECT_EQ(f.events->names(), std::vector<std::string>{"alert-fired"}) << c.name;
        } else {
            EXPECT_TRUE(f.messages().empty()) << c.name << ": " << (f.messages().empty() ? "" : f.messages()[0]);
            EXPECT_TRUE(f.events->names().empty()) << c.name;
        }
    }
}

// The shared rule for money and percentages (the pages apply the same one).
TEST(AlertFigures, MoneyAndPercentCases) {
    const std::tuple<double, const char*, const char*> money[] = {
        {15, "USD", "$15.00"},          {-15, "USD", "-$15.00"},        {-10.5, "CNY", "-¥10.50"},
        {99999999.99, "CNY", "¥99,999,999.99"}, {1234567.5, "EUR", "€1,234,567.50"}, {999.995, "USD", "$1,000.00"},
        {0.001, "CNY", "<¥0.01"},       {0.004, "USD", "<$0.01"},       {-0.001, "USD", "<$0.01"},
        {0.005, "USD", "$0.01"},        {1.005, "USD", "$1.01"},        {0, "USD", "$0.00"},
        {-0.0, "CNY", "¥0.00"},         {0.5, "CNY", "¥0.50"},          {99.5, "USD", "$99.50"},
        {100, "USD", "$100.00"},        {12.345, "GBP", "£12.35"},      {5, "CHF", "CHF 5.00"},
        {-1000, "USD", "-$1,000.00"},
    };
    for (const auto& [amount, currency, text] : money) EXPECT_EQ(format_money(amount, currency), text) << amount;

    const std::pair<double, const char*> percent[] = {
        {601.0 * 100 / 400, "150.3"}, {150.25, "150.3"}, {150.24, "150.2"}, {80, "80.0"}, {0.04, "0.0"},
        {99.95, "100.0"},             {2.0 / 3 * 100, "66.7"}, {95.55, "95.6"}, {-0.04, "0.0"}, {1000, "1000.0"},
    };
    for (const auto& [value, text] : percent) EXPECT_EQ(format_percent(value), text) << value;
}

// Each alert of the rule, oldest first: "message/dismissed/open".
std::vector<std::string> alert_states(Fixture& f) {
    auto r = f.pool.fetch_all(
        "SELECT message || '/' || dismissed || '/' || (cleared_at IS NULL) FROM alert_events WHERE rule_id = 7 ORDER BY id",
        [](const db::Statement& s) { return s.text(0); });
    return r ? *r : std::vector<std::string>{};
}

TEST(AlertRules, BalanceRuleFiresAgainAfterTheBalanceWasBackAbove) {
    Fixture f;
    f.rule("'kimi'", "balance_below", 10);
    const std::string low = "💳 Kimi (月之暗面) 余额 ¥5.00 低于 ¥10.00 阈值";
    f.quotas("kimi", {{"kimi", "kimi_balance_cny", 5.0, {}, {}}});
    evaluate_alerts(f.app, f.pool);
    exec(f.pool, "UPDATE alert_events SET dismissed = 1");
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(alert_states(f), std::vector<std::string>{low + "/1/1"}) << "dismissed, still low: silent";
    EXPECT_EQ(f.notifier->posted().size(), 1u);

    f.quotas("kimi", {{"kimi", "kimi_balance_cny", 10.0, {}, {}}});  // topped up to the threshold
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(alert_states(f), std::vector<std::string>{low + "/1/0"});

    // Low again two hours later: a new alert and a new notification.
    exec(f.pool, "UPDATE alert_events SET fired_at = datetime('now', '-2 hours')");
    f.quotas("kimi", {{"kimi", "kimi_balance_cny", 2.0, {}, {}}});
    evaluate_alerts(f.app, f.pool);
    const std::string lower = "💳 Kimi (月之暗面) 余额 ¥2.00 低于 ¥10.00 阈值";
    EXPECT_EQ(alert_states(f), (std::vector<std::string>{low + "/1/0", lower + "/0/1"}));
    EXPECT_EQ(f.notifier->posted().size(), 2u);
    EXPECT_EQ(f.events->count("alert-fired"), 2u);

    // Back and forth within the hour: recorded and told to the pages, not posted.
    f.quotas("kimi", {{"kimi", "kimi_balance_cny", 20.0, {}, {}}});
    evaluate_alerts(f.app, f.pool);
    f.quotas("kimi", {{"kimi", "kimi_balance_cny", 2.0, {}, {}}});
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(f.events_of_rule(), 3);
    EXPECT_EQ(f.notifier->posted().size(), 2u);
    EXPECT_EQ(f.events->count("alert-fired"), 3u);

    // A rule without a provider judges nothing and leaves alerts as they are.
    exec(f.pool, "UPDATE alert_rules SET provider_id = NULL");
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(alert_states(f).back(), lower + "/0/1");
}

TEST(AlertRules, MonthlyBudgetFiresOncePerMonth) {
    Fixture f;
    f.rule("NULL", "monthly_overage", 100);
    f.billing("openai", 120, 3);
    evaluate_alerts(f.app, f.pool);
    const std::string first = "🚨 Monthly AI spend $120.00 exceeds $100.00 budget";
    EXPECT_EQ(alert_states(f), std::vector<std::string>{first + "/0/1"});

    // Under the budget and over it again within the month: the same alert, open
    // again, and nothing new.
    f.billing("openai", 50, 2);
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(alert_states(f), std::vector<std::string>{first + "/0/0"});
    f.billing("openai", 130, 1);
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(alert_states(f), std::vector<std::string>{first + "/0/1"});
    EXPECT_EQ(f.notifier->posted().size(), 1u);

    // Dismissed last month; this month passes the budget by $60.
    exec(f.pool, "UPDATE alert_events SET dismissed = 1, fired_at = datetime('now', 'start of month', '-1 day')");
    f.billing("openai", 160, 0.5);
    evaluate_alerts(f.app, f.pool);
    const std::string second = "🚨 Monthly AI spend $160.00 exceeds $100.00 budget";
    EXPECT_EQ(alert_states(f), (std::vector<std::string>{first + "/1/0", second + "/0/1"}));
    EXPECT_EQ(f.notifier->posted().back().body, second);

    // An alert of last month left on screen ends when the month is under budget.
    exec(f.pool, "UPDATE alert_events SET dismissed = 0, cleared_at = NULL, "
                 "fired_at = datetime('now', 'start of month', '-1 day')");
    f.billing("openai", 10, 0.1);
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(alert_states(f), (std::vector<std::string>{first + "/0/0", second + "/0/0"}));
}

TEST(AlertRules, SpikeRuleFiresAgainAfterADayWithoutOne) {
    Fixture f;
    f.rule("'openai'", "spike_24h", 50);
    const std::string spike = "📈 OpenAI cost spiked 150% in the last 24h";
    const auto spiking = two_days(10, 25);
    spiking(f);
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(alert_states(f), std::vector<std::string>{spike + "/0/1"});

    // The spike gone and back within the day: the same alert, open again.
    exec(f.pool, "DELETE FROM billing_snapshots");
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(alert_states(f), std::vector<std::string>{spike + "/0/0"});
    spiking(f);
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(alert_states(f), std::vector<std::string>{spike + "/0/1"});

    // Gone for a whole day, then a spike: a new alert.
    exec(f.pool, "DELETE FROM billing_snapshots");
    evaluate_alerts(f.app, f.pool);
    exec(f.pool, "UPDATE alert_events SET cleared_at = datetime('now', '-25 hours'), "
                 "fired_at = datetime('now', '-3 days')");
    spiking(f);
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(alert_states(f), (std::vector<std::string>{spike + "/0/0", spike + "/0/1"}));
    EXPECT_EQ(f.notifier->posted().size(), 2u);
}

TEST(AlertRules, QuotaRuleClearsItsAlertsAndFiresAgainAtTheNextBreach) {
    Fixture f;
    f.rule("'claude_code'", "quota_below", 80);
    f.quotas("claude_code", {{"claude_code", "claude_code_seven_day", 85.0, 100.0, {}}});
    evaluate_alerts(f.app, f.pool);
    ASSERT_EQ(f.events_of_rule(), 1);

    f.quotas("claude_code", {{"claude_code", "claude_code_seven_day", 50.0, 100.0, {}}});
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(f.events_of_rule(), 0) << "below the threshold: the rule's alerts are deleted";

    f.quotas("claude_code", {{"claude_code", "claude_code_five_hour", 81.0, 100.0, {}}});
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(f.messages(), std::vector<std::string>{"⚡ Claude Code quota at 81.0%"});
    EXPECT_EQ(f.notifier->posted().size(), 2u) << "the second breach notifies again";

    // A quota rule on another provider never fires and keeps no alerts.
    exec(f.pool, "INSERT INTO alert_rules (id, provider_id, rule_type, threshold) VALUES (8, 'kimi', 'quota_below', 0)");
    exec(f.pool, "INSERT INTO alert_events (rule_id, provider_id, message) VALUES (8, 'kimi', 'old')");
    evaluate_alerts(f.app, f.pool);
    EXPECT_EQ(test::count(f.pool, "SELECT COUNT(*) FROM alert_events WHERE rule_id = 8"), 0);
}

TEST(AlertRules, DatabaseErrorEndsTheEvaluationWithAWarning) {
    Fixture f;
    f.rule("'openai'", "spike_24h", 50);
    exec(f.pool, "INSERT INTO alert_rules (id, provider_id, rule_type, threshold) VALUES (8, NULL, 'monthly_overage', 0)");
    exec(f.pool, "DROP TABLE billing_snapshots");
    auto capture = log::install_capture();
    evaluate_alerts(f.app, f.pool);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << capture.text();
    EXPECT_NE(lines[0].find("WARN ledgerlark_lib::alerts: Alert evaluation error: no such table: billing_snapshots"),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(f.messages().empty());
}

}  // namespace
}  // namespace ledgerlark::alerts
