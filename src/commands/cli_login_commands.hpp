#pragma once
// The entry of the command-line tools' login.
#include <vector>

#include "commands/command_spec.hpp"

namespace ledgerlark::commands {

// run_cli_login.
std::vector<CommandSpec> login_commands();

}  // namespace ledgerlark::commands
