#pragma once
// Text that came from outside the program (a service's error body or message)
// made safe to put in a log line or a record: bounded in length and with no
// control character left raw, so that it can neither forge a line nor send
// terminal sequences.
#include <cstddef>
#include <string>
#include <string_view>

namespace ledgerlark::platform {

inline constexpr std::size_t kOutsideTextLimit = 512;

// The text with every control character (C0, DEL, C1) written as an escape
// ("\n", "\r", "\t", "\x1b", "\u{9b}"), every byte that is not part of a whole
// UTF-8 character as "\xNN", and, when the result is longer than `limit` bytes,
// cut between characters within the limit and ended with "…". The backslash
// itself is left as it is.
std::string outside_text(std::string_view text, std::size_t limit = kOutsideTextLimit);

}  // namespace ledgerlark::platform
