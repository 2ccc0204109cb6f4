#pragma once
// The entries of the settings commands.
#include <vector>

#include "commands/command_spec.hpp"

namespace ledgerlark::commands {

// get_settings, save_settings.
std::vector<CommandSpec> settings_commands();

}  // namespace ledgerlark::commands
