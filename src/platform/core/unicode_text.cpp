/*
 * Reads UTF-8 text one code point at a time, for trimming Unicode white space and cutting text by
 * code point count. decode_at turns the bytes at an index into a code point without checking the
 * continuation bytes. trim_unicode uses it from both ends. The length, head and tail helpers only
 * count bytes that are not continuation bytes (10xxxxxx), so they are exact only for valid UTF-8.
 */
#include "platform/core/unicode_text.hpp"

namespace ledgerlark::platform {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::pair<uint32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return {b, 1};
    // The lead byte alone picks the length: 0xF0 and above give 4, 0xE0 and above 3, and any other
    // byte from 0x80 gives 2, including a stray continuation byte.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + len > text.size()) return {0xFFFD, 1};
    // The lead byte keeps 7 - len payload bits. For "é" (C3 A9), len 2 gives mask 0x1F, so cp =
    // (0x03 << 6) | 0x29 = 0xE9.
    uint32_t cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {cp, len};
}

bool is_unicode_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto [cp, len] = decode_at(text, start);
        if (!is_unicode_space(cp)) break;
        start += len;
    }
    std::size_t end = text.size();
    // The back loop stops at start, so a string of only white space ends up empty.
    while (end > start) {
        // Step back to the first byte of the last code point.
        std::size_t lead = end - 1;
        while (lead > start && is_continuation(text[lead])) --lead;
        auto [cp, len] = decode_at(text, lead);
        if (!is_unicode_space(cp)) break;
        end = lead;
    }
    return text.substr(start, end - start);
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += is_continuation(c) ? 0 : 1;
    return n;
}

std::string_view utf8_head(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        // seen counts lead bytes before they are tested. With "abc" and count 2, the loop breaks
        // at i = 2, the third lead byte, and returns "ab". With count 0 it breaks at i = 0.
        if (!is_continuation(text[i]) && seen++ == count) break;
    }
    return text.substr(0, i);
}

std::string_view utf8_tail(std::string_view text, std::size_t count) {
    // Count 0 would never reach ++seen == count, so it returns the empty tail at once.
    if (count == 0) return text.substr(text.size());
    std::size_t i = text.size();
    for (std::size_t seen = 0; i > 0;) {
        --i;
        // Walking back, the lead byte of the count-th code point from the end stops the loop. If
        // there are fewer code points, i reaches 0 and the whole text comes back.
        if (!is_continuation(text[i]) && ++seen == count) break;
    }
    return text.substr(i);
}

}  // namespace ledgerlark::platform
