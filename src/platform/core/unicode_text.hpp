#pragma once
// Small helpers over UTF-8 text shared by the variable resolution, the credential
// search and the display form of credentials.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace ledgerlark::platform {

// The code point that starts at text[i] and its length in bytes. A truncated
// sequence reads as U+FFFD of length 1.
std::pair<uint32_t, std::size_t> decode_at(std::string_view text, std::size_t i);

// The Unicode White_Space property.
bool is_unicode_space(uint32_t cp);

// The text without Unicode white space at either end (the text is UTF-8).
std::string_view trim_unicode(std::string_view text);

// The number of code points of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first / last `count` code points of valid UTF-8 text (all of it when it
// has fewer); never cut inside a sequence.
std::string_view utf8_head(std::string_view text, std::size_t count);
std::string_view utf8_tail(std::string_view text, std::size_t count);

}  // namespace ledgerlark::platform
