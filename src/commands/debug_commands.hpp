#pragma once
// The dispatcher's entry for the detection report.
#include <vector>

#include "lib/dispatcher.hpp"

namespace ledgerlark::commands {

// debug_detect_all.
std::vector<app::CommandSpec> debug_commands();

}  // namespace ledgerlark::commands
