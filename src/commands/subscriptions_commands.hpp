#pragma once
// The entries of the custom subscription commands.
#include <vector>

#include "commands/command_spec.hpp"

namespace ledgerlark::commands {

// get_custom_subscriptions, add_custom_subscription, update_subscription_cost,
// toggle_custom_subscription, delete_custom_subscription.
std::vector<CommandSpec> subscription_commands();

}  // namespace ledgerlark::commands
