#pragma once
// Line-level text rules shared by the log readers.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ledgerlark::local_usage {

// The line without leading and trailing Unicode white space (White_Space
// property: ASCII tab to carriage return and space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). `line` must be valid
// UTF-8.
std::string_view trim_line(std::string_view line);

// JSON text never begins with a byte order mark; such a line is not JSON even
// though some parsers skip the mark.
constexpr bool starts_with_bom(std::string_view line) {
    return line.size() >= 3 && line[0] == '\xEF' && line[1] == '\xBB' && line[2] == '\xBF';
}

// A log timestamp in milliseconds since 1970: text of an optional sign and decimal
// digits that fits a signed 64-bit number, else an RFC 3339 date-time. Nothing
// when it is neither.
std::optional<int64_t> parse_log_timestamp_ms(std::string_view text);

}  // namespace ledgerlark::local_usage
