#pragma once
// The 27 commands the pages may call: every family's entries, in one list.
#include <vector>

#include "commands/command_spec.hpp"

namespace ledgerlark::app {

std::vector<commands::CommandSpec> command_table();

}  // namespace ledgerlark::app
