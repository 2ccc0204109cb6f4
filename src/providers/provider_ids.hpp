#pragma once
// The providers' ids: the keys of the database rows, the registry and the pages.
// Code outside the clients names a provider through these.
#include <string_view>

namespace ledgerlark::providers::ids {

inline constexpr std::string_view kAnthropic = "anthropic";
inline constexpr std::string_view kOpenai = "openai";
inline constexpr std::string_view kOpenrouter = "openrouter";
inline constexpr std::string_view kDeepseek = "deepseek";
inline constexpr std::string_view kKimi = "kimi";
inline constexpr std::string_view kZhipu = "zhipu";
inline constexpr std::string_view kCursor = "cursor";
inline constexpr std::string_view kClaudeCode = "claude_code";
inline constexpr std::string_view kCodex = "codex";
inline constexpr std::string_view kOpencode = "opencode";

}  // namespace ledgerlark::providers::ids
