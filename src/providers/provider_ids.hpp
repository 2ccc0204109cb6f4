#pragma once
// The providers' ids: the keys of the database rows, the registry and the pages.
// Code outside the clients names a provider through these.
#include <array>
#include <cstddef>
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

namespace ledgerlark::providers {

inline constexpr std::size_t kProviderCount = 10;

// Every provider, in the order of the registry, the seeds, the search and the
// descriptions (which check it when they compile).
inline constexpr std::array<std::string_view, kProviderCount> kProviderOrder = {
    ids::kAnthropic, ids::kOpenai, ids::kOpenrouter, ids::kDeepseek, ids::kKimi,
    ids::kZhipu,     ids::kCursor, ids::kClaudeCode, ids::kCodex,    ids::kOpencode};

}  // namespace ledgerlark::providers
