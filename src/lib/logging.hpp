#pragma once
#include "platform/core/env.hpp"

namespace ledgerlark::app {

inline constexpr const char* kLogTarget = "ledgerlark_lib";

// Installs the process log from LEDGERLARK_LOG and NO_COLOR (colour is off only
// when NO_COLOR is set to a non-empty text).
void init_logging(const platform::Environment& env);

}  // namespace ledgerlark::app
