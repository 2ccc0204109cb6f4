#pragma once
// How the Codex CLI on this machine is signed in. The numbers are stored as the
// `used` value of the `codex_auth_mode` quota row, the names shown to the user.
#include <optional>
#include <string_view>

namespace ledgerlark::machine {

enum class CodexAuthMode { chatgpt = 0, apikey_openai = 1, apikey_openrouter = 2, apikey_other = 3, local_only = 4 };

constexpr std::string_view codex_auth_mode_name(CodexAuthMode m) {
    switch (m) {
        case CodexAuthMode::chatgpt: return "chatgpt";
        case CodexAuthMode::apikey_openai: return "apikey_openai";
        case CodexAuthMode::apikey_openrouter: return "apikey_openrouter";
        case CodexAuthMode::apikey_other: return "apikey_other";
        case CodexAuthMode::local_only: return "local_only";
    }
    return "local_only";
}

constexpr std::optional<CodexAuthMode> codex_auth_mode_from_name(std::string_view name) {
    for (int i = 0; i <= 4; ++i)
        if (codex_auth_mode_name(CodexAuthMode(i)) == name) return CodexAuthMode(i);
    return std::nullopt;
}

}  // namespace ledgerlark::machine
