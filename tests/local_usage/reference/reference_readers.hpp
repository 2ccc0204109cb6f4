#pragma once
// Straightforward readers of the same logs: one thread, whole files in memory,
// nlohmann for every line, every rule spelled out in the order it is stated.
// Slow on purpose and only used to check the fast readers. Claude Code responses
// (lines sharing a message id and a request id) count once over the whole scan.
#include <cstdint>
#include <filesystem>

#include "local_usage/lookback.hpp"

namespace ledgerlark::local_usage::reference {

LookbackUsage codex_usage(const std::filesystem::path& sessions_dir, int64_t cutoff_ms, bool api_key_mode,
                          uint32_t window_days);
LookbackUsage claude_usage(const std::filesystem::path& projects_dir, int64_t cutoff_ms, uint32_t window_days);
LookbackUsage opencode_usage(const std::filesystem::path& db_path, int64_t cutoff_ms, uint32_t window_days);

}  // namespace ledgerlark::local_usage::reference
