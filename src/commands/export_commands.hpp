#pragma once
// The entries of the CSV export commands.
#include <vector>

#include "commands/command_spec.hpp"

namespace ledgerlark::commands {

// export_history_csv, export_monthly_csv.
std::vector<CommandSpec> export_commands();

}  // namespace ledgerlark::commands
