#include "commands/alerts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "support/db_helpers.hpp"

namespace ledgerlark::commands {
namespace {
using test::count;
using test::exec;
using nlohmann::json;

class AlertCommands : public ::testing::Test {
protected:
    AlertCommands() : pool_(test::fresh(dir_.path())) {}

    // An event of `rule` fired `minutes` ago.
    void fire(int rule, int minutes, bool dismissed = false, const char* provider = "'anthropic'") {
        exec(pool_, fmt::format("INSERT INTO alert_events (rule_id, provider_id, message, dismissed, fired_at) "
                                "VALUES ({}, {}, 'event {}', {}, datetime('now', '-{} minutes'))",
                                rule, provider, minutes, dismissed ? 1 : 0, minutes));
    }

    test::TempDir dir_;
    db::DbPool pool_;
};

TEST_F(AlertCommands, ActiveAlertsAreTheNewestFiftyUndismissedAndUncleared) {
    for (int m = 1; m <= 60; ++m) fire(2, m);
    fire(3, 0, true);  // the newest of all, but dismissed
    fire(1, 0);        // as new, but its condition has passed
    exec(pool_, "UPDATE alert_events SET cleared_at = datetime('now') WHERE rule_id = 1");
    auto active = get_active_alerts(pool_);
    ASSERT_TRUE(active.has_value()) << active.error();
    ASSERT_EQ(active->size(), 50u);
    EXPECT_EQ(active->front().message, "event 1");
    EXPECT_EQ(active->back().message, "event 50");
    for (const auto& e : *active) EXPECT_FALSE(e.dismissed);
}

TEST_F(AlertCommands, OfAlertsFiredInTheSameSecondTheLaterIsNewer) {
    exec(pool_, "INSERT INTO alert_events (rule_id, provider_id, message, fired_at) VALUES "
                "(2, NULL, 'earlier', '2025-06-01 10:00:00'), (2, NULL, 'later', '2025-06-01 10:00:00')");
    auto active = get_active_alerts(pool_);
    ASSERT_TRUE(active.has_value()) << active.error();
    ASSERT_EQ(active->size(), 2u);
    EXPECT_EQ(active->front().message, "later");
}

TEST_F(AlertCommands, EventJsonForm) {
    fire(1, 5, false, "NULL");
    auto active = get_active_alerts(pool_);
    ASSERT_TRUE(active.has_value());
    ASSERT_EQ(active->size(), 1u);
    const auto& e = active->front();
    EXPECT_EQ(e.fired_at, test::text(pool_, "SELECT fired_at FROM alert_events"));
    EXPECT_EQ(to_json(e).dump(), fmt::format(R"({{"id":{},"rule_id":1,"provider_id":null,"message":"event 5",)"
                                             R"("dismissed":false,"fired_at":"{}"}})",
                                             e.id, e.fired_at));
}

TEST_F(AlertCommands, DismissHidesTheEventAndIgnoresUnknownIds) {
    fire(2, 1);
    fire(2, 2);
    auto before = get_active_alerts(pool_);
    ASSERT_TRUE(before.has_value());
    int64_t id = before->front().id;
    EXPECT_TRUE(dismiss_alert(pool_, id).has_value());
    EXPECT_TRUE(dismiss_alert(pool_, id).has_value());      // already dismissed
    EXPECT_TRUE(dismiss_alert(pool_, 99'999).has_value());  // no such event
    auto after = get_active_alerts(pool_);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_NE(after->front().id, id);
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM alert_events"), 2);
}

TEST_F(AlertCommands, RulesAreListedByIdWithTheirJsonForm) {
    exec(pool_, "UPDATE alert_rules SET enabled = 0 WHERE id = 3");
    exec(pool_, "INSERT INTO alert_rules (provider_id, rule_type, threshold) VALUES ('kimi', 'made_up', 1)");
    auto rules = get_alert_rules(pool_);
    ASSERT_TRUE(rules.has_value()) << rules.error();
    ASSERT_EQ(rules->size(), 7u);
    for (size_t i = 0; i < rules->size(); ++i) EXPECT_EQ((*rules)[i].id, int64_t(i + 1));
    EXPECT_EQ(to_json((*rules)[0]).dump(),
              R"({"id":1,"provider_id":null,"rule_type":"monthly_overage","threshold":100.0,"enabled":true})");
    // A balance rule says which currency it compares, or that its provider has no
    // balance to watch (OpenAI's billing row is the month's cost).
    EXPECT_EQ(to_json((*rules)[2]).dump(),
              R"({"id":3,"provider_id":"openai","rule_type":"balance_below","threshold":10.0,"enabled":false,)"
              R"("balance_currency":null})");
    EXPECT_EQ(to_json((*rules)[4]).dump(),
              R"({"id":5,"provider_id":"kimi","rule_type":"balance_below","threshold":10.0,"enabled":true,)"
              R"("balance_currency":"CNY"})");
    EXPECT_EQ((*rules)[6].rule_type, "made_up");
    EXPECT_FALSE(to_json((*rules)[6]).contains("balance_currency"));
}

TEST_F(AlertCommands, BalanceRulesNameTheCurrencyTheyCompare) {
    const auto currency_of = [&](const char* provider) {
        exec(pool_, std::string("DELETE FROM alert_rules WHERE id > 6; INSERT INTO alert_rules (provider_id, rule_type, "
                                "threshold) VALUES ('") + provider + "', 'balance_below', 1)");
        auto rules = get_alert_rules(pool_);
        EXPECT_TRUE(rules.has_value());
        return rules ? rules->back().balance_currency : std::optional<std::string>("<error>");
    };
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"kimi", "CNY"},       {"zhipu", "CNY"},          {"deepseek", "CNY"}, {"openrouter", "USD"},
        {"anthropic", std::nullopt}, {"openai", std::nullopt}, {"cursor", std::nullopt}, {"nobody", std::nullopt},
    };
    for (const auto& [provider, currency] : cases) EXPECT_EQ(currency_of(provider), currency) << provider;
    // DeepSeek compares the currency of the balance that holds the most.
    exec(pool_, "INSERT INTO quota_snapshots (provider_id, quota_type, used) VALUES "
                "('deepseek', 'deepseek_balance_cny', 1), ('deepseek', 'deepseek_balance_usd', 30)");
    EXPECT_EQ(currency_of("deepseek"), "USD");
}

TEST(DecodeAlertRule, RequiredKeysInOrderAndOptionalProvider) {
    auto full = decode_alert_rule(json::parse(
        R"({"id":4,"provider_id":"cursor","rule_type":"quota_below","threshold":75,"enabled":false,"extra":1})"));
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(*full, (AlertRule{4, "cursor", "quota_below", 75.0, false}));

    for (const char* text : {R"({"id":0,"rule_type":"x","threshold":1.5,"enabled":true})",
                             R"({"id":0,"provider_id":null,"rule_type":"x","threshold":1.5,"enabled":true})"}) {
        auto r = decode_alert_rule(json::parse(text));
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_EQ(r->provider_id, std::nullopt);
    }

    const std::pair<const char*, const char*> errors[] = {
        {R"({"enabled":true})", "missing field `id`"},
        {R"({"id":1,"rule_type":"x","enabled":true})", "missing field `threshold`"},
        {R"({"id":1,"threshold":1})", "missing field `rule_type`"},
        {R"({"id":1,"rule_type":"x","threshold":1})", "missing field `enabled`"},
        {R"({"id":1.0,"rule_type":"x","threshold":1,"enabled":true})", "`id`"},
        {R"({"id":1,"rule_type":"x","threshold":"1","enabled":true})", "`threshold`"},
        {R"({"id":1,"rule_type":"x","threshold":1,"enabled":1})", "`enabled`"},
        {R"({"id":1,"provider_id":5,"rule_type":"x","threshold":1,"enabled":true})", "`provider_id`"},
        {R"([1,2])", "expected struct AlertRule"},
    };
    for (const auto& [text, needle] : errors) {
        auto r = decode_alert_rule(json::parse(text));
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_NE(r.error().find(needle), std::string::npos) << text << " -> " << r.error();
    }
}

TEST_F(AlertCommands, UpsertAddsOrChangesByIdAndAnswersTheId) {
    auto added = upsert_alert_rule(pool_, {0, std::nullopt, "spike_24h", 50, true});
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_EQ(*added, 7);
    auto negative = upsert_alert_rule(pool_, {-3, "kimi", "balance_below", 5, true});
    EXPECT_EQ(negative, 8);
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM alert_rules WHERE id = 7 AND provider_id IS NULL"), 1);

    EXPECT_EQ(upsert_alert_rule(pool_, {2, std::nullopt, "balance_below", 20, false}), 2);
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM alert_rules WHERE id = 2 AND provider_id IS NULL "
                           "AND threshold = 20.0 AND enabled = 0"),
              1);

    EXPECT_EQ(upsert_alert_rule(pool_, {500, "openai", "x", 1, true}), 500);
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM alert_rules"), 8);
}

TEST_F(AlertCommands, DeleteRemovesTheRuleWithItsEvents) {
    fire(2, 1, true);
    fire(2, 3);
    fire(3, 2);
    ASSERT_TRUE(delete_alert_rule(pool_, 2).has_value());
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM alert_rules WHERE id = 2"), 0);
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM alert_events WHERE rule_id = 2"), 0);
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM alert_events WHERE rule_id = 3"), 1);

    ASSERT_TRUE(delete_alert_rule(pool_, 5).has_value());  // never fired
    ASSERT_TRUE(delete_alert_rule(pool_, 999).has_value());
    auto rules = get_alert_rules(pool_);
    ASSERT_EQ(rules->size(), 4u);
}

TEST_F(AlertCommands, FailedDeleteKeepsRuleAndEvents) {
    fire(2, 1);
    exec(pool_, "CREATE TRIGGER keep_rule BEFORE DELETE ON alert_rules BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    auto r = delete_alert_rule(pool_, 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("kept", 0), 0u) << r.error();
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM alert_rules WHERE id = 2"), 1);
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM alert_events WHERE rule_id = 2"), 1);
}

}  // namespace
}  // namespace ledgerlark::commands
