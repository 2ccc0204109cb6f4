#include "commands/alerts_commands.hpp"

#include "commands/alerts.hpp"
#include "commands/command_reader.hpp"

namespace ledgerlark::commands {

namespace {
constexpr std::string_view kActive = "get_active_alerts";
constexpr std::string_view kDismiss = "dismiss_alert";
constexpr std::string_view kRules = "get_alert_rules";
constexpr std::string_view kUpsert = "upsert_alert_rule";
constexpr std::string_view kDelete = "delete_alert_rule";
constexpr std::string_view kAlertIdKey = "alertId";
constexpr std::string_view kRuleIdKey = "ruleId";
constexpr std::string_view kRuleKey = "rule";
}  // namespace

std::vector<CommandSpec> alert_commands() {
    return {
        command(kActive, reads(arg::kState),
                [](const state::AppHandle&, const StatePtr& st) { return get_active_alerts(st->db); }),
        command(kDismiss, reads(arg::Integer{kAlertIdKey}, arg::kState),
                [](const state::AppHandle&, int64_t id, const StatePtr& st) { return dismiss_alert(st->db, id); }),
        command(kRules, reads(arg::kState),
                [](const state::AppHandle&, const StatePtr& st) { return get_alert_rules(st->db); }),
        command(kUpsert, reads(arg::Decoded{kRuleKey, &decode_alert_rule}, arg::kState),
                [](const state::AppHandle&, const AlertRule& rule, const StatePtr& st) {
                    return upsert_alert_rule(st->db, rule);
                }),
        command(kDelete, reads(arg::Integer{kRuleIdKey}, arg::kState),
                [](const state::AppHandle&, int64_t id, const StatePtr& st) { return delete_alert_rule(st->db, id); }),
    };
}

}  // namespace ledgerlark::commands
