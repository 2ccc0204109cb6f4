#pragma once
// The 27 commands the pages may call, each with the body that reads its arguments
// in the command's order and runs it.
#include <vector>

#include "lib/dispatcher.hpp"

namespace ledgerlark::app {

std::vector<CommandSpec> command_table();

}  // namespace ledgerlark::app
