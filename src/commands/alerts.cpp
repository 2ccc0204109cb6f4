#include "commands/alerts.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "alerts/alerts.hpp"
#include "platform/json/strict.hpp"

namespace ledgerlark::commands {
namespace {

using OJson = nlohmann::ordered_json;

constexpr std::string_view kActiveAlertsSql =
    "SELECT id, rule_id, provider_id, message, dismissed, fired_at FROM alert_events "
    "WHERE dismissed = 0 AND cleared_at IS NULL ORDER BY fired_at DESC, id DESC LIMIT ?";  // fired_at has whole seconds
constexpr std::string_view kDismissSql = "UPDATE alert_events SET dismissed = 1 WHERE id = ?";
constexpr std::string_view kRulesSql =
    "SELECT id, provider_id, rule_type, threshold, enabled FROM alert_rules ORDER BY id ASC";
constexpr std::string_view kUpdateRuleSql =
    "UPDATE alert_rules SET provider_id=?, rule_type=?, threshold=?, enabled=? WHERE id=?";
constexpr std::string_view kInsertRuleSql =
    "INSERT INTO alert_rules (provider_id, rule_type, threshold, enabled) VALUES (?, ?, ?, ?)";
constexpr std::string_view kDeleteRuleEventsSql = "DELETE FROM alert_events WHERE rule_id = ?";
constexpr std::string_view kDeleteRuleSql = "DELETE FROM alert_rules WHERE id = ?";

bool watches_balance(const AlertRule& r) { return r.rule_type == alerts::kRuleBalanceBelow && r.provider_id; }

OJson text_or_null(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

template <class T>
std::expected<T, std::string> or_message(db::DbResult<T> r) {
    if (!r) return std::unexpected(std::move(r.error().message));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}

}  // namespace

OJson to_json(const AlertEvent& e) {
    OJson j = OJson::object();
    j["id"] = e.id;
    j["rule_id"] = e.rule_id;
    j["provider_id"] = text_or_null(e.provider_id);
    j["message"] = e.message;
    j["dismissed"] = e.dismissed;
    j["fired_at"] = e.fired_at;
    return j;
}

OJson to_json(const AlertRule& r) {
    OJson j = OJson::object();
    j["id"] = r.id;
    j["provider_id"] = text_or_null(r.provider_id);
    j["rule_type"] = r.rule_type;
    j["threshold"] = std::isfinite(r.threshold) ? OJson(r.threshold) : OJson(nullptr);
    j["enabled"] = r.enabled;
    if (watches_balance(r)) j["balance_currency"] = text_or_null(r.balance_currency);
    return j;
}

std::expected<AlertRule, std::string> decode_alert_rule(const nlohmann::json& value) {
    if (!value.is_object())
        return std::unexpected("invalid type: " + json::describe(value) + ", expected struct AlertRule");
    AlertRule rule;
    auto id = json::required_i64(value, "id");
    if (!id) return std::unexpected(id.error());
    auto type = json::required_string(value, "rule_type");
    if (!type) return std::unexpected(type.error());
    auto threshold = json::required_f64(value, "threshold");
    if (!threshold) return std::unexpected(threshold.error());
    auto enabled = json::required_bool(value, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto provider = json::optional_string(value, "provider_id");
    if (!provider) return std::unexpected(provider.error());
    rule.id = *id;
    rule.provider_id = std::move(*provider);
    rule.rule_type = std::move(*type);
    rule.threshold = *threshold;
    rule.enabled = *enabled;
    return rule;
}

std::expected<std::vector<AlertEvent>, std::string> get_active_alerts(const db::DbPool& pool) {
    return or_message(pool.fetch_all(
        kActiveAlertsSql,
        [](const db::Statement& s) {
            return AlertEvent{s.integer(0), s.integer(1), s.optional_text(2), s.text(3), s.integer(4) != 0,
                              s.text(5)};
        },
        kActiveAlertsLimit));
}

std::expected<void, std::string> dismiss_alert(const db::DbPool& pool, int64_t alert_id) {
    return or_message(pool.execute(kDismissSql, alert_id));
}

std::expected<std::vector<AlertRule>, std::string> get_alert_rules(const db::DbPool& pool) {
    auto rules = or_message(pool.fetch_all(kRulesSql, [](const db::Statement& s) {
        return AlertRule{s.integer(0), s.optional_text(1), s.text(2), s.real(3), s.integer(4) != 0, std::nullopt};
    }));
    if (!rules) return rules;
    for (auto& rule : *rules) {
        if (!watches_balance(rule)) continue;
        auto currency = alerts::balance_currency(pool, *rule.provider_id);
        if (!currency) return std::unexpected(std::move(currency.error().message));
        rule.balance_currency = std::move(*currency);
    }
    return rules;
}

std::expected<int64_t, std::string> upsert_alert_rule(const db::DbPool& pool, const AlertRule& rule) {
    if (rule.id > 0) {
        auto r = pool.execute(kUpdateRuleSql, rule.provider_id, rule.rule_type, rule.threshold, rule.enabled, rule.id);
        if (!r) return std::unexpected(r.error().message);
        return rule.id;
    }
    // The new id is read on the connection that inserted it.
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error().message);
    auto r = (*conn)->execute(kInsertRuleSql, rule.provider_id, rule.rule_type, rule.threshold, rule.enabled);
    if (!r) return std::unexpected(r.error().message);
    return (*conn)->last_insert_rowid();
}

std::expected<void, std::string> delete_alert_rule(const db::DbPool& pool, int64_t rule_id) {
    // Events refer to their rule without a cascading delete, so the rule alone
    // would be refused by the foreign key.
    auto tx = pool.begin();
    if (!tx) return std::unexpected(tx.error().message);
    if (auto r = (*tx)->execute(kDeleteRuleEventsSql, rule_id); !r) return std::unexpected(r.error().message);
    if (auto r = (*tx)->execute(kDeleteRuleSql, rule_id); !r) return std::unexpected(r.error().message);
    return or_message(tx->commit());
}

}  // namespace ledgerlark::commands
