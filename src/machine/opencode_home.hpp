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
// Names the one database to read instead: an absolute path as it is, any other
// name a file of the data folder (as OpenCode resolves it); empty is unset.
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

// Whether OPENCODE_DB names a database.
inline bool opencode_db_named(const platform::Environment& env) {
    const auto named = env.get(kOpenCodeDatabaseVariable);
    return named && !named->empty();
}

// OpenCode's database: the one OPENCODE_DB names, else opencode.db of the data
// folder; nothing without a data folder where one is needed.
inline std::optional<std::filesystem::path> opencode_db_file(const platform::Environment& env,
                                                             const std::optional<std::filesystem::path>& home) {
    const std::filesystem::path name =
        opencode_db_named(env) ? std::filesystem::path(*env.get(kOpenCodeDatabaseVariable)) : kOpenCodeDatabaseFile;
    if (name.is_absolute()) return name;
    const auto dir = opencode_data_dir(env, home);
    if (!dir) return std::nullopt;
    return *dir / name;
}

inline std::optional<std::filesystem::path> opencode_config_dir(const platform::Environment& env,
                                                                const std::optional<std::filesystem::path>& home) {
    auto base = platform::xdg_config_home(env, home);
    if (!base) return std::nullopt;
    return *base / kOpenCodeDirName;
}

}  // namespace ledgerlark::machine
