#pragma once
// Token and cost totals of the coding tools' own logs (Codex CLI sessions, Claude
// Code projects, OpenCode's database) over a window of whole days ending now.
//
// The readers never fail: a missing or unreadable source gives zero totals and a
// DEBUG line (opencode_lookback alone also reports a failed query); the files
// are only read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/env.hpp"
#include "machine/codex_auth_mode.hpp"

namespace ledgerlark::local_usage {

inline constexpr std::string_view kLogTarget = "ledgerlark_lib::local_usage";

// Tokens of a model without a price, which `cost_usd` leaves out.
struct UnpricedTokens {
    std::string model;
    uint64_t tokens = 0;
    bool operator==(const UnpricedTokens&) const = default;
};

struct LookbackUsage {
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    uint64_t total_tokens = 0;
    double cost_usd = 0;
    double cost_zen = 0;
    uint32_t window_days = 0;
    // Counted in the tokens, left out of the cost; most tokens first.
    std::vector<UnpricedTokens> unpriced;
    bool operator==(const LookbackUsage&) const = default;
};

struct LookbackCache;

// What every reader needs from its surroundings; tests pass a fake HOME and a
// fixed clock. `threads` 0 means as many as the machine has, at most 4. With a
// `cache`, the log readers read only the files that changed since its last read
// (record_cache.hpp); without one, every file.
struct ReadContext {
    const platform::Environment& env;
    const platform::Clock& clock;
    unsigned threads = 0;
    LookbackCache* cache = nullptr;
};

// The program's one cache of the log readers, kept in its data folder (memory
// only when there is none); the refreshes pass it in their ReadContext.
LookbackCache& shared_lookback_cache(const platform::Environment& env);

// 0 becomes 1, anything above 365 becomes 365.
uint32_t clamp_window_days(uint32_t requested);

// now (ms since 1970) - window_days * 86,400,000.
int64_t lookback_cutoff_ms(platform::SystemTime now, uint32_t window_days);

// The Codex CLI's session logs. `codex_mode` is the set-up detection's answer;
// only the three API-key modes give a cost estimate.
LookbackUsage codex_local_usage(uint32_t window_days, const ReadContext& ctx,
                                std::optional<machine::CodexAuthMode> codex_mode);

// Claude Code's project logs (tokens only).
LookbackUsage claude_local_usage(uint32_t window_days, const ReadContext& ctx);

// OpenCode's recorded message costs and token counts.
LookbackUsage opencode_local_usage(uint32_t window_days, const ReadContext& ctx);
// The same read, where a failed query of a database that is there (held by
// OpenCode's writer past the wait, damaged) is the error it gave: the figures
// are unknown then, not zero, and the caller keeps its last good ones. Every
// other problem gives zero totals, as above.
std::expected<LookbackUsage, std::string> opencode_lookback(uint32_t window_days, const ReadContext& ctx);

// The database OPENCODE_DB names, else opencode.db in OpenCode's data folder
// ($XDG_DATA_HOME/opencode, else ~/.local/share/opencode); nothing without a
// folder.
std::optional<std::filesystem::path> opencode_db_path(const platform::Environment& env);

// Every database read: the one OPENCODE_DB names, else opencode.db and the
// opencode-<channel>.db files of the data folder that exist, by name.
std::vector<std::filesystem::path> opencode_db_paths(const platform::Environment& env);

}  // namespace ledgerlark::local_usage
