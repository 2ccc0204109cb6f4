#pragma once
// The home folder under which the coding tools and the shell keep their files.
#include <filesystem>
#include <optional>

#include "platform/core/env.hpp"

namespace ledgerlark::platform {

// HOME when it is set, valid UTF-8 and an absolute path; otherwise nothing. An
// empty or relative HOME would make every tool path relative to the working
// folder, so it counts as no home.
std::optional<std::filesystem::path> user_home(const Environment& env);

}  // namespace ledgerlark::platform
