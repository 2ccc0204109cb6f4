// The snapshot, settings and alert-event queries on a real database file.
#include <gtest/gtest.h>

#include "db/queries.hpp"
#include "support/db_helpers.hpp"

namespace ledgerlark::db {
namespace {

using test::count;
using test::exec;
using test::TempDir;

class Queries : public ::testing::Test {
protected:
    TempDir tmp;
    DbPool pool = test::fresh(tmp.path());

    // A billing row with a fetched_at given as SQLite datetime modifiers on 'now'.
    void billing_at(const std::string& provider, double cost, const std::string& modifiers) {
        exec(pool, "INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, fetched_at) "
                   "VALUES ('" + provider + "', '2025-06-01', '2025-06-30', " + std::to_string(cost) +
                       ", datetime('now', " + modifiers + "))");
    }
};

TEST_F(Queries, BillingSnapshotRoundTripAndNewest) {
    EXPECT_EQ(*latest_billing_snapshot(pool, "openai"), std::nullopt);

    BillingSnapshot a{"openai", "2025-06-01", "2025-06-15", 12.5, "USD", std::nullopt};
    BillingSnapshot b{"openai", "2025-06-01", "2025-06-16", 13.75, "CNY", std::string(R"({"x":1})")};
    ASSERT_TRUE(insert_billing_snapshot(pool, a).has_value());
    ASSERT_TRUE(insert_billing_snapshot(pool, b).has_value());  // same second as `a`
    auto latest = latest_billing_snapshot(pool, "openai");
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(*latest, b);  // equal fetched_at: the later row wins

    exec(pool, "UPDATE billing_snapshots SET fetched_at = datetime('now', '+1 hour') WHERE cost_usd = 12.5");
    EXPECT_EQ(**latest_billing_snapshot(pool, "openai"), a);

    BillingSnapshot orphan{"nobody", "2025-06-01", "2025-06-16", 1, "USD", std::nullopt};
    EXPECT_FALSE(insert_billing_snapshot(pool, orphan).has_value());
}

TEST_F(Queries, DailyHistoryKeepsEachDaysLastSnapshot) {
    billing_at("anthropic", 1.0, "'-5 days', 'start of day', '+1 hours'");
    billing_at("anthropic", 3.0, "'-5 days', 'start of day', '+23 hours'");
    billing_at("anthropic", 2.0, "'-5 days', 'start of day', '+12 hours'");
    billing_at("anthropic", 4.0, "'-4 days', 'start of day', '+6 hours'");
    // Two rows stored within the same second: one point, the later row's cost.
    billing_at("anthropic", 5.0, "'-2 days', 'start of day', '+6 hours'");
    billing_at("anthropic", 6.0, "'-2 days', 'start of day', '+6 hours'");
    billing_at("anthropic", 9.0, "'-31 days'");    // before the window
    billing_at("openai", 7.0, "'-1 days'");        // another provider

    auto history = daily_cost_history(pool, "anthropic", 30);
    ASSERT_TRUE(history.has_value()) << history.error().message;
    ASSERT_EQ(history->size(), 3u);
    EXPECT_EQ((*history)[0].cost_usd, 3.0);
    EXPECT_EQ((*history)[1].cost_usd, 4.0);
    EXPECT_EQ((*history)[2].cost_usd, 6.0);
    EXPECT_LT((*history)[0].date, (*history)[1].date);
    EXPECT_EQ((*history)[0].date.size(), 10u);

    EXPECT_TRUE(daily_cost_history(pool, "nobody", 30)->empty());
}

TEST_F(Queries, HistoryWindowStartsAtThisTimeOfDay) {
    // 30 days ago, an hour later than now: inside; an hour earlier: outside. A day
    // whose last row is inside counts even when earlier rows of it are not.
    billing_at("openrouter", 1.0, "'-30 days', '-1 hours'");
    billing_at("openrouter", 2.0, "'-30 days', '+1 hours'");
    auto history = daily_cost_history(pool, "openrouter", 30);
    ASSERT_TRUE(history.has_value());
    ASSERT_GE(history->size(), 1u);
    EXPECT_EQ(history->front().cost_usd, 2.0);
    EXPECT_EQ(daily_cost_history(pool, "openrouter", 29)->size(), 0u);
}

TEST_F(Queries, HistoryUsesTheIndex) {
    auto plan = pool.fetch_all(
        "EXPLAIN QUERY PLAN " + std::string(kDailyCostHistorySql),
        [](const Statement& s) { return s.text(3); }, "x", "-30 days");
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    int searches = 0;
    for (const auto& line : *plan) {
        EXPECT_EQ(line.find("SCAN b"), std::string::npos) << line;  // no full scan of the table
        if (line.find("INDEX idx_snapshots_provider_fetched (provider_id=? AND fetched_at") != std::string::npos)
            ++searches;
    }
    EXPECT_GE(searches, 2);
}

TEST_F(Queries, ReplaceQuotasIsAllOrNothing) {
    std::vector<QuotaSnapshot> first = {{"kimi", "kimi_balance_cny", 12.0, std::nullopt, std::nullopt},
                                        {"kimi", "kimi_is_available", 1.0, std::nullopt, std::nullopt}};
    ASSERT_TRUE(replace_quota_snapshots(pool, "kimi", first).has_value());

    // The second insert names a provider with no row: the whole call fails.
    std::vector<QuotaSnapshot> broken = {{"kimi", "kimi_cash_cny", 1.0, 2.0, "2025-07-01T00:00:00+00:00"},
                                         {"ghost", "ghost_balance", 1.0, std::nullopt, std::nullopt}};
    auto r = replace_quota_snapshots(pool, "kimi", broken);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("FOREIGN KEY"), std::string::npos);
    auto kept = latest_quota_snapshots(pool, "kimi");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, first);
    EXPECT_FALSE(test::count(pool, "SELECT COUNT(*) FROM quota_snapshots WHERE quota_type = 'kimi_cash_cny'"));

    // Each row keeps its own provider id; an empty list clears the provider.
    std::vector<QuotaSnapshot> mixed = {{"codex", "codex_five_hour", 40.0, 100.0, "2025-07-01T00:00:00+00:00"}};
    ASSERT_TRUE(replace_quota_snapshots(pool, "kimi", mixed).has_value());
    EXPECT_TRUE(latest_quota_snapshots(pool, "kimi")->empty());
    EXPECT_EQ(*latest_quota_snapshots(pool, "codex"), mixed);
    ASSERT_TRUE(replace_quota_snapshots(pool, "codex", {}).has_value());
    EXPECT_TRUE(latest_quota_snapshots(pool, "codex")->empty());
}

TEST_F(Queries, LatestQuotasPerTypeAndDuplicates) {
    exec(pool, R"SQL(
        INSERT INTO quota_snapshots (provider_id, quota_type, used, fetched_at) VALUES
            ('cursor', 'cursor_auto', 1, datetime('now', '-1 hours')),
            ('cursor', 'cursor_auto', 2, datetime('now')),
            ('cursor', 'cursor_api', 3, datetime('now', '-2 hours')),
            ('cursor', 'cursor_api', 4, datetime('now', '-2 hours')),
            ('openai', 'cursor_api', 5, datetime('now'));
    )SQL");
    auto rows = latest_quota_snapshots(pool, "cursor");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].quota_type, "cursor_api");
    EXPECT_EQ((*rows)[0].used, 3.0);
    EXPECT_EQ((*rows)[1].used, 4.0);
    EXPECT_EQ((*rows)[2].quota_type, "cursor_auto");
    EXPECT_EQ((*rows)[2].used, 2.0);
}

TEST_F(Queries, SettingsReadAndUpsert) {
    EXPECT_EQ(read_setting(pool, "theme"), "system");
    EXPECT_EQ(read_setting(pool, "opencode_billing_url"), std::nullopt);
    ASSERT_TRUE(write_setting(pool, "theme", " dark\"'").has_value());
    ASSERT_TRUE(write_setting(pool, "opencode_billing_url", "https://example.test/b").has_value());
    EXPECT_EQ(read_setting(pool, "theme"), " dark\"'");
    EXPECT_EQ(read_setting(pool, "opencode_billing_url"), "https://example.test/b");
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM settings WHERE key = 'theme'"), 1);
}

TEST_F(Queries, LookbackDaysParsing) {
    const std::pair<std::string, uint32_t> cases[] = {
        {"45", 45},         {"0", 1},          {"400", 365},  {"+7", 7},          {"007", 7},
        {" 7", 30},         {"7 ", 30},        {"-7", 30},    {"7.5", 30},        {"", 30},
        {"+", 30},          {"++7", 30},       {"99999999999", 30}, {"4294967296", 30},
        {"4294967295", 365}, {"365", 365},     {"1", 1},      {"\"30\"", 30},     {"٣", 30},
    };
    for (const auto& [stored, expected] : cases) {
        ASSERT_TRUE(write_setting(pool, kUsageLookbackKey, stored).has_value());
        EXPECT_EQ(read_usage_lookback_days(pool), expected) << "'" << stored << "'";
    }
    exec(pool, "DELETE FROM settings WHERE key = 'usage_lookback_days'");
    EXPECT_EQ(read_usage_lookback_days(pool), 30u);
}

TEST_F(Queries, ReadErrorsFallBack) {
    exec(pool, "DROP TABLE settings");
    EXPECT_EQ(read_setting(pool, "theme"), std::nullopt);
    EXPECT_EQ(read_usage_lookback_days(pool), 30u);
    EXPECT_FALSE(write_setting(pool, "theme", "dark").has_value());
}

TEST_F(Queries, AlertEvents) {
    ASSERT_TRUE(insert_alert_event(pool, 2, std::string_view("anthropic"), "low").has_value());
    ASSERT_TRUE(insert_alert_event(pool, 1, std::nullopt, "total").has_value());
    exec(pool, "INSERT INTO alert_events (rule_id, message, dismissed, fired_at) VALUES "
               "(2, 'dismissed', 1, datetime('now', '-10 minutes')),"
               "(2, 'old', 0, datetime('now', '-61 minutes'))");
    EXPECT_EQ(*count_recent_alert_events(pool, 2, 60), 2);
    EXPECT_EQ(*count_recent_alert_events(pool, 2, 120), 3);
    EXPECT_EQ(*count_recent_alert_events(pool, 1, 60), 1);
    EXPECT_EQ(test::text(pool, "SELECT IFNULL(provider_id, 'NULL') || '/' || dismissed FROM alert_events "
                                  "WHERE message = 'total'"),
              "NULL/0");
    EXPECT_FALSE(insert_alert_event(pool, 999, std::nullopt, "no rule").has_value());

    ASSERT_TRUE(clear_alert_events(pool, 2).has_value());
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM alert_events WHERE rule_id = 2"), 0);
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM alert_events WHERE rule_id = 1"), 1);
}

}  // namespace
}  // namespace ledgerlark::db
