#pragma once
// Variables as the user's shell would see them. An application started from the
// desktop does not inherit what the shell start-up files export, so a variable is
// looked up in the process environment, then in those files, then in the `env`
// object of Claude Code's settings.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/env.hpp"

namespace ledgerlark::machine {

// Searched in this order; the first assignment found wins (unlike a shell, where
// the last one does).
inline constexpr std::array<std::string_view, 6> kShellStartupFiles = {
    ".zshrc", ".zprofile", ".bash_profile", ".bashrc", ".profile", ".env"};

// The variable's value, never empty, or nothing:
// 1. the process environment, when set, valid UTF-8 and not empty (unchanged);
// 2. with a home folder, the first line `[export ]NAME=value` of the start-up
//    files (value trimmed, one pair of matching quotes removed);
// 3. with a home folder, a non-empty string member NAME of `env` in
//    ~/.claude/settings.json.
// Synchronous; reads the files afresh on every call and logs nothing.
std::optional<std::string> resolve_env_var(std::string_view name, const platform::Environment& env,
                                           const std::optional<std::filesystem::path>& home);

// The same with the home folder taken from the environment's HOME.
std::optional<std::string> resolve_env_var(std::string_view name, const platform::Environment& env);

// The value of NAME in one start-up file's text under the rules of step 2.
std::optional<std::string> find_assignment(std::string_view text, std::string_view name);

}  // namespace ledgerlark::machine
