#pragma once
// The XDG base folders other programs keep their files in: the variable's value
// when it is an absolute path (the XDG rules say a relative one is invalid and
// is ignored), else the default below the home folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/core/env.hpp"

namespace ledgerlark::platform {

inline constexpr std::string_view kXdgDataHome = "XDG_DATA_HOME";
inline constexpr std::string_view kXdgConfigHome = "XDG_CONFIG_HOME";

// $XDG_DATA_HOME, else <home>/.local/share; nothing without either.
std::optional<std::filesystem::path> xdg_data_home(const Environment& env,
                                                   const std::optional<std::filesystem::path>& home);
// $XDG_CONFIG_HOME, else <home>/.config; nothing without either.
std::optional<std::filesystem::path> xdg_config_home(const Environment& env,
                                                     const std::optional<std::filesystem::path>& home);

}  // namespace ledgerlark::platform
