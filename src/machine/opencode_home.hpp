#pragma once
// Where OpenCode keeps what this program reads: its database and auth.json in
// $XDG_DATA_HOME/opencode (default ~/.local/share/opencode), its configuration
// in $XDG_CONFIG_HOME/opencode (default ~/.config/opencode). Only ever read.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/core/xdg_dirs.hpp"

namespace ledgerlark::machine {

inline constexpr std::string_view kOpenCodeDirName = "opencode";
inline constexpr std::string_view kOpenCodeDatabaseFile = "opencode.db";
// Other release channels keep opencode-<channel>.db beside it.
inline constexpr std::string_view kOpenCodeChannelDatabasePrefix = "opencode-";
// Names the one database to read instead.
inline constexpr std::string_view kOpenCodeDatabaseVariable = "OPENCODE_DB";
// Installs from before the database: storage/message/<session>/<message>.json.
inline constexpr std::string_view kOpenCodeMessageStorageDir = "storage/message";
// {"opencode": {"type": "api", "key": "..."}}
inline constexpr std::string_view kOpenCodeAuthFile = "auth.json";
inline constexpr std::string_view kOpenCodeAuthEntry = "opencode";
// {"api_key": "..."} or {"providers": [{"api_key": "..."}]}
inline constexpr std::string_view kOpenCodeConfigFile = "opencode.json";

inline std::optional<std::filesystem::path> opencode_data_dir(const platform::Environment& env,
                                                              const std::optional<std::filesystem::path>& home) {
    auto base = platform::xdg_data_home(env, home);
    if (!base) return std::nullopt;
    return *base / kOpenCodeDirName;
}

inline std::optional<std::filesystem::path> opencode_config_dir(const platform::Environment& env,
                                                                const std::optional<std::filesystem::path>& home) {
    auto base = platform::xdg_config_home(env, home);
    if (!base) return std::nullopt;
    return *base / kOpenCodeDirName;
}

}  // namespace ledgerlark::machine
