#pragma once
// Where the Codex CLI keeps what this program reads, and how it is started. Its
// files are only ever read.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/core/env.hpp"

namespace ledgerlark::machine {

inline constexpr std::string_view kCodexHomeVariable = "CODEX_HOME";
inline constexpr std::string_view kCodexDirName = ".codex";
// auth_mode, OPENAI_API_KEY / openai_api_key / api_key, tokens{access_token,
// account_id, id_token}
inline constexpr std::string_view kCodexAuthFile = "auth.json";
// Searched as plain text for model_provider, base_url and env_key values.
inline constexpr std::string_view kCodexConfigFile = "config.toml";
// JSON-lines session logs named rollout-* at any depth.
inline constexpr std::string_view kCodexSessionsDir = "sessions";
inline constexpr std::string_view kCodexSessionLogPrefix = "rollout-";
// Sessions the user archived, moved out of `sessions` into one flat folder of
// *.jsonl files.
inline constexpr std::string_view kCodexArchivedSessionsDir = "archived_sessions";

inline constexpr std::string_view kCodexExecutable = "codex";
// The key and a line end go to the child's standard input.
inline constexpr std::array<std::string_view, 2> kCodexApiKeyLoginArgs = {"login", "--with-api-key"};
// The device code is read from the child's output.
inline constexpr std::array<std::string_view, 2> kCodexDeviceLoginArgs = {"login", "--device-auth"};

// The Codex home: CODEX_HOME when set (as valid UTF-8), unchanged, else .codex in
// the home folder. Nothing when there is no home folder (HOME unset, not UTF-8 or
// not absolute), whatever CODEX_HOME says.
std::optional<std::filesystem::path> codex_home(const platform::Environment& env);

inline std::filesystem::path codex_auth_file(const std::filesystem::path& codex_home) {
    return codex_home / kCodexAuthFile;
}
inline std::filesystem::path codex_config_file(const std::filesystem::path& codex_home) {
    return codex_home / kCodexConfigFile;
}
inline std::filesystem::path codex_sessions_dir(const std::filesystem::path& codex_home) {
    return codex_home / kCodexSessionsDir;
}

// ~/.local/bin/codex, where the executable is looked for when it is not on PATH.
std::filesystem::path codex_fallback_executable(const std::filesystem::path& home);

}  // namespace ledgerlark::machine
