#pragma once
// Straightforward readers of the same logs: one thread, whole files in memory,
// nlohmann for every line, every rule spelled out in the order it is stated.
// Slow on purpose and only used to check the fast readers. Claude Code responses
// (lines sharing a message id and a request id) and Codex turns (time and every
// figure) count once over the whole scan.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "local_usage/lookback.hpp"

namespace ledgerlark::local_usage::reference {

// Codex: the sessions and archived_sessions folders of the Codex home.
LookbackUsage codex_usage(const std::filesystem::path& codex_home, int64_t cutoff_ms, bool api_key_mode,
                          uint32_t window_days);
// Claude Code: the projects folders of every config folder.
LookbackUsage claude_usage(const std::vector<std::filesystem::path>& projects_dirs, int64_t cutoff_ms,
                           uint32_t window_days);
// OpenCode: every database, or the message files when there is none.
LookbackUsage opencode_usage(const std::vector<std::filesystem::path>& databases,
                             const std::filesystem::path& messages_dir, int64_t cutoff_ms, uint32_t window_days);

}  // namespace ledgerlark::local_usage::reference
