#pragma once
// The dispatcher's entries for the credential commands.
#include <vector>

#include "lib/dispatcher.hpp"

namespace ledgerlark::commands {

// save_credential, delete_credential, has_credential, get_credential_status,
// test_credential, auto_detect_credential, run_auto_detect_all.
std::vector<app::CommandSpec> credential_commands();

}  // namespace ledgerlark::commands
