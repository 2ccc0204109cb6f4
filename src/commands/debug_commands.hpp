#pragma once
// The entry of the detection report.
#include <vector>

#include "commands/command_spec.hpp"

namespace ledgerlark::commands {

// debug_detect_all.
std::vector<CommandSpec> debug_commands();

}  // namespace ledgerlark::commands
