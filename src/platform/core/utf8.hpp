#pragma once
// UTF-8 checks shared by the HTTP client (lossy decoding of reply bodies), the
// log filter and the local log readers.
#include <string>
#include <string_view>

namespace ledgerlark::platform {

// True when the text is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The length in bytes of the well-formed sequence that starts at text[i]; 0 when
// the byte there starts none (a stray continuation byte, a cut or overlong
// sequence, a surrogate, a value above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// The text with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the WHATWG / Unicode recommended practice).
std::string utf8_lossy(std::string_view text);

}  // namespace ledgerlark::platform
