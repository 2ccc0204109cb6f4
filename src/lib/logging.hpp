#pragma once
#include "platform/core/env.hpp"

namespace ledgerlark::app {

inline constexpr const char* kLogTarget = "ledgerlark_lib";

// Colour in the log only on a terminal, and not when NO_COLOR is set to a
// non-empty text (an empty NO_COLOR counts as unset, as that convention says).
bool log_colour_wanted(const platform::Environment& env, bool stdout_is_terminal);

// Installs the process log from LEDGERLARK_LOG, NO_COLOR and whether standard
// output is a terminal.
void init_logging(const platform::Environment& env);

}  // namespace ledgerlark::app
