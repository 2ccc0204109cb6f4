/*
 * Checks and repairs UTF-8 under the strict well-formedness rules. sequence_length does the work
 * for every entry point. It returns the length of a valid sequence, or 0 with the size of the bad
 * part to replace. is_valid_utf8 adds an eight-byte ASCII scan ahead of it. utf8_lossy writes
 * U+FFFD for each bad part and copies valid sequences unchanged.
 */
#include "platform/core/utf8.hpp"

#include <cstdint>

namespace ledgerlark::platform {
namespace {

// Length of the well-formed sequence starting at i, or 0 with `consumed` set to
// the maximal ill-formed subpart to replace.
size_t sequence_length(std::string_view s, size_t i, size_t& consumed) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) return 1;
    size_t need;
    // The allowed range for the second byte is narrowed per lead byte. E0 needs A0 or more (no
    // overlongs), ED at most 9F (no surrogates), F0 at least 90, and F4 at most 8F (nothing above
    // U+10FFFF).
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // The bytes 80 to C1 and F5 to FF can never start a sequence, so each is one bad part of
        // length 1.
        consumed = 1;
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            // The text ends early, so the lead byte and the k - 1 valid continuation bytes before
            // the end make one bad part.
            consumed = k;
            return 0;
        }
        const auto b = static_cast<uint8_t>(s[i + k]);
        const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            // The offending byte is not counted, so it is read again as a possible start. For E2
            // 82 41, one U+FFFD replaces E2 82 and then "A" is kept.
            consumed = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    size_t consumed = 0;
    return sequence_length(text, i, consumed);
}

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // ASCII fast path, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            __builtin_memcpy(&w, text.data() + i, 8);
            // A set high bit in any of the eight bytes sends the scan to the careful path at that
            // position.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        size_t consumed = 0;
        const size_t len = sequence_length(text, i, consumed);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    // Valid input is copied in one step, skipping the repair loop.
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    size_t i = 0;
    while (i < text.size()) {
        size_t consumed = 0;
        const size_t len = sequence_length(text, i, consumed);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            i += consumed;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace ledgerlark::platform
