/*
 * Reads the poll interval setting as text and parses it to a whole number of minutes. It then
 * converts minutes to a timer period no longer than the runtime's kMaxPeriod.
 */
#include "scheduler/poll_interval.hpp"

#include <chrono>
#include <limits>

#include "db/queries.hpp"
#include "platform/runtime/periodic_timer.hpp"

namespace ledgerlark::scheduler {

std::optional<uint64_t> parse_poll_interval(std::string_view text) {
    // Only one leading "+" is stripped, so "++5" fails on the second "+" and "-5" fails on the
    // "-".
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Overflow is refused before multiplying. With value 1844674407370955161 and digit 6, (max
        // − 6) / 10 is 1844674407370955160, which is smaller, so the text is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Zero, including "000", is not a usable interval.
    if (value == 0) return std::nullopt;
    return value;
}

std::optional<uint64_t> read_poll_interval(const db::DbPool& pool) {
    auto text = db::read_setting(pool, kPollIntervalKey);
    if (!text) return std::nullopt;
    return parse_poll_interval(*text);
}

std::optional<platform::runtime::Duration> poll_period(uint64_t minutes) {
    using std::chrono::duration_cast;
    const auto max_minutes =
        static_cast<uint64_t>(duration_cast<std::chrono::minutes>(platform::runtime::kMaxPeriod).count());
    // The limit is compared in whole minutes, with kMaxPeriod truncated, so the returned period
    // never exceeds kMaxPeriod; 0 is refused here too, for callers that did not parse.
    if (minutes == 0 || minutes > max_minutes) return std::nullopt;
    return duration_cast<platform::runtime::Duration>(std::chrono::minutes(static_cast<int64_t>(minutes)));
}

}  // namespace ledgerlark::scheduler
