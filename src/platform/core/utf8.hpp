#pragma once
// UTF-8 checks shared by the HTTP client (lossy decoding of reply bodies), the
// log filter and the local log readers.
#include <string>
#include <string_view>

namespace ledgerlark::platform {

// True when the text is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the WHATWG / Unicode recommended practice).
std::string utf8_lossy(std::string_view text);

}  // namespace ledgerlark::platform
