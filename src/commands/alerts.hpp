#pragma once
// The alert commands: list and dismiss fired alerts, list, change, add and
// delete alert rules; plus the JSON forms of AlertEvent and AlertRule and the
// decoder of a rule sent by a page.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace ledgerlark::commands {

inline constexpr int64_t kActiveAlertsLimit = 50;

struct AlertEvent {
    int64_t id = 0;
    int64_t rule_id = 0;
    std::optional<std::string> provider_id;
    std::string message;
    bool dismissed = false;
    std::string fired_at;  // as stored
    bool operator==(const AlertEvent&) const = default;
};

struct AlertRule {
    int64_t id = 0;  // > 0 names a rule to change; 0 or less asks for a new one
    std::optional<std::string> provider_id;
    std::string rule_type;
    double threshold = 0;
    bool enabled = true;
    // Of a balance rule with a provider: the currency its threshold is in, or
    // none when that provider reports no balance. Not read from a page.
    std::optional<std::string> balance_currency;
    bool operator==(const AlertRule&) const = default;
};

// Keys in field order; absent provider as null, a non-finite threshold as null.
// A balance rule with a provider also carries `balance_currency` (null: the
// provider has no balance to watch).
nlohmann::ordered_json to_json(const AlertEvent& event);
nlohmann::ordered_json to_json(const AlertRule& rule);

// A rule from a page's object: `id`, `rule_type`, `threshold`, `enabled`
// required and looked for in that order (the first missing one is named),
// `provider_id` optional (missing or null: none); other keys ignored.
std::expected<AlertRule, std::string> decode_alert_rule(const nlohmann::json& value);

// Up to 50 undismissed events, newest first.
std::expected<std::vector<AlertEvent>, std::string> get_active_alerts(const db::DbPool& pool);
std::expected<void, std::string> dismiss_alert(const db::DbPool& pool, int64_t alert_id);
// Every rule, enabled or not, by id; balance rules with their currency.
std::expected<std::vector<AlertRule>, std::string> get_alert_rules(const db::DbPool& pool);
// Changes the rule named by a positive id (answering that id, changed or not),
// otherwise adds one and answers its new id.
std::expected<int64_t, std::string> upsert_alert_rule(const db::DbPool& pool, const AlertRule& rule);
// Deletes the rule and the events it fired, in one transaction.
std::expected<void, std::string> delete_alert_rule(const db::DbPool& pool, int64_t rule_id);

}  // namespace ledgerlark::commands
