#pragma once
// The refresh period chosen in the settings window: `poll_interval_minutes`.
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/pool.hpp"
#include "platform/runtime/sleeper.hpp"

namespace ledgerlark::scheduler {

inline constexpr std::string_view kPollIntervalKey = "poll_interval_minutes";

// Decimal digits with at most one leading "+", at least 1, within 64 bits.
std::optional<uint64_t> parse_poll_interval(std::string_view text);

// The usable value of the setting, or nothing (no row, a read failure, or text
// that parse_poll_interval refuses).
std::optional<uint64_t> read_poll_interval(const db::DbPool& pool);

// The period of a number of minutes, or nothing when it is longer than a timer
// accepts (platform::runtime::kMaxPeriod).
std::optional<platform::runtime::Duration> poll_period(uint64_t minutes);

}  // namespace ledgerlark::scheduler
