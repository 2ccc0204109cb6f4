#pragma once
// The entries of the credential commands.
#include <vector>

#include "commands/command_spec.hpp"

namespace ledgerlark::commands {

// save_credential, delete_credential, has_credential, get_credential_status,
// test_credential, auto_detect_credential, run_auto_detect_all.
std::vector<CommandSpec> credential_commands();

}  // namespace ledgerlark::commands
