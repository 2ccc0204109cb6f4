#pragma once
// UTC date and time texts used throughout: RFC 3339 with a +00:00 offset, and
// calendar dates as YYYY-MM-DD.
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/clock.hpp"

namespace ledgerlark::platform {

// "2025-06-01T08:15:42.123456+00:00": the fraction of a second with 3, 6 or 9
// digits as needed, left out when it is zero.
std::string format_rfc3339_utc(SystemTime t);

// RFC 3339 text (any offset, "Z" included, optional fraction) to a time point.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// The UTC calendar date "%Y-%m-%d".
std::string format_utc_date(SystemTime t);

// "YYYY-MM-DD HH:MM:SS" in UTC, the form SQLite's datetime() writes.
std::string format_sqlite_datetime(SystemTime t);

// The same form back to a time point (UTC).
std::optional<SystemTime> parse_sqlite_datetime(std::string_view text);

}  // namespace ledgerlark::platform
