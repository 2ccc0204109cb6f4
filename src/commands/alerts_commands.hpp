#pragma once
// The entries of the alert commands.
#include <vector>

#include "commands/command_spec.hpp"

namespace ledgerlark::commands {

// get_active_alerts, dismiss_alert, get_alert_rules, upsert_alert_rule,
// delete_alert_rule.
std::vector<CommandSpec> alert_commands();

}  // namespace ledgerlark::commands
