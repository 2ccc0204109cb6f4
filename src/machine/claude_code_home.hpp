#pragma once
// Where Claude Code keeps what this program reads, and how it is started. Its
// files are only ever read.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/env.hpp"

namespace ledgerlark::machine {

inline constexpr std::string_view kClaudeCodeDirName = ".claude";
// Under $XDG_CONFIG_HOME (default ~/.config), where current releases keep it.
inline constexpr std::string_view kClaudeCodeXdgDirName = "claude";
// A comma-separated list of config folders (or their projects folders); when set,
// only these are read.
inline constexpr std::string_view kClaudeConfigDirVariable = "CLAUDE_CONFIG_DIR";
// {"claudeAiOauth": {"accessToken": "..."}}
inline constexpr std::string_view kClaudeCodeCredentialsFile = ".credentials.json";
// {"env": {"NAME": "value"}}
inline constexpr std::string_view kClaudeCodeSettingsFile = "settings.json";
// JSON-lines logs at any depth below it.
inline constexpr std::string_view kClaudeCodeProjectsDir = "projects";
inline constexpr std::string_view kClaudeCodeLogExtension = ".jsonl";

inline constexpr std::string_view kClaudeCodeExecutable = "claude";
inline constexpr std::array<std::string_view, 2> kClaudeCodeLoginArgs = {"auth", "login"};

inline std::filesystem::path claude_code_dir(const std::filesystem::path& home) { return home / kClaudeCodeDirName; }
inline std::filesystem::path claude_code_credentials_file(const std::filesystem::path& home) {
    return claude_code_dir(home) / kClaudeCodeCredentialsFile;
}
inline std::filesystem::path claude_code_settings_file(const std::filesystem::path& home) {
    return claude_code_dir(home) / kClaudeCodeSettingsFile;
}
inline std::filesystem::path claude_code_projects_dir(const std::filesystem::path& home) {
    return claude_code_dir(home) / kClaudeCodeProjectsDir;
}

// Claude Code's config folders, in the order they are searched: the entries of
// CLAUDE_CONFIG_DIR (an entry naming a `projects` folder stands for its parent;
// empty entries are passed over), else those of $XDG_CONFIG_HOME/claude and
// ~/.claude that exist. A folder reached twice is listed once.
std::vector<std::filesystem::path> claude_code_roots(const platform::Environment& env);

// ~/.local/bin/claude, where the executable is looked for when it is not on PATH.
std::filesystem::path claude_code_fallback_executable(const std::filesystem::path& home);

// claudeAiOauth.accessToken of the first config folder's .credentials.json that
// holds a non-empty one (claude_code_roots order), else nothing. Synchronous, reads the file afresh, logs nothing.
std::optional<std::string> read_claude_oauth_token(const platform::Environment& env);

}  // namespace ledgerlark::machine
