#pragma once
// A bound on how deeply JSON from outside may nest. nlohmann's parser keeps its
// own stack, but copying, comparing and writing a value recurse once per level,
// so a value nested tens of thousands deep ends the process. Every value the
// program reads from outside is checked against kMaxJsonDepth before parsing.
#include <cstddef>
#include <string_view>

namespace ledgerlark::json {

// Far more than any command argument, service reply or local file uses.
inline constexpr std::size_t kMaxJsonDepth = 64;

// True when no array or object in `text` opens deeper than `limit` levels. Only
// brackets outside strings count; the text need not be valid JSON.
bool nesting_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

}  // namespace ledgerlark::json
