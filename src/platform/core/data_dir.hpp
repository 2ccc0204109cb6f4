#pragma once
// The per-user application data directory:
// $XDG_DATA_HOME/com.ledgerlark.app, else ~/.local/share/com.ledgerlark.app.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/core/env.hpp"

namespace ledgerlark::platform {

inline constexpr const char* kAppIdentifier = "com.ledgerlark.app";

// Fails when neither an absolute XDG_DATA_HOME nor HOME is available.
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(const Environment& env);

// Creates the missing folders of `dir`, each private to the user (0700). An
// existing folder is left as it is; failures are left for the first open of a
// file inside to report.
void create_private_dirs(const std::filesystem::path& dir);

// The user's home folder from HOME (absolute), or nothing.
std::optional<std::filesystem::path> home_dir(const Environment& env);

}  // namespace ledgerlark::platform
