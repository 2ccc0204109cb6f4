#pragma once
// UTF-8 checking 64 bytes at a time (AVX-512BW), meant to run inside another pass
// over the same bytes so that they are loaded once. The caller hands each block
// with the bytes one, two and three places before each of its bytes and keeps the
// error bits until the end of the text.
//
// The method looks up three 16-entry tables, by the high and low half of the
// previous byte and the high half of the byte itself; the bits common to all three
// name what is wrong with the pair. A continuation after a continuation is wrong
// unless the byte two or three back began a 3- or 4-byte character, which flips
// that bit back. A text is checked whole when one more block follows its end with
// a zero byte after its last byte: a character cut off at the end then fails.
#include <immintrin.h>

#include <cstdint>

namespace ledgerlark::local_usage::utf8_blocks {

// What a byte and the byte before it can get wrong, one bit each.
inline constexpr uint8_t kTooShort = 1 << 0;      // a lead byte without its continuation
inline constexpr uint8_t kTooLong = 1 << 1;       // a continuation after ASCII
inline constexpr uint8_t kOverlong3 = 1 << 2;     // E0 then 80..9F
inline constexpr uint8_t kTooLarge = 1 << 3;      // F4 then 90..BF, F5..FF then 90..BF
inline constexpr uint8_t kSurrogate = 1 << 4;     // ED then A0..BF
inline constexpr uint8_t kOverlong2 = 1 << 5;     // C0 or C1 then a continuation
inline constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF then 80..8F
inline constexpr uint8_t kOverlong4 = 1 << 6;     // F0 then 80..8F
inline constexpr uint8_t kTwoConts = 1 << 7;      // a continuation after a continuation
inline constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// Indexed by the high half of the previous byte.
inline constexpr uint8_t kByPrevHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0_______
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 10______
    kTooShort | kOverlong2,                                                          // 1100____
    kTooShort,                                                                       // 1101____
    kTooShort | kOverlong3 | kSurrogate,                                             // 1110____
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,                              // 1111____
};
// Indexed by the low half of the previous byte.
inline constexpr uint8_t kByPrevLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
    kCarry | kOverlong2,                             // ____0001
    kCarry, kCarry,                                  // ____001_
    kCarry | kTooLarge,                              // ____0100
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,  // ____0101 .. ____1100
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,                          // ____1101
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,  // ____111_
};
// Indexed by the high half of the byte itself.
inline constexpr uint8_t kByCurHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // 0_______
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,             // 1000____
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                              // 1001____
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                              // 101_____
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort,  // 11______
};

// A 16-byte table in every 128-bit lane (byte shuffles look up within a lane).
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i lane_table(const uint8_t (&table)[16]) {
    return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i high_nibbles(__m512i v) {
    return _mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0F));
}

// Error bits (zero when the block is fine) for `cur` given the bytes before it.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i block_errors(__m512i cur, __m512i prev1, __m512i prev2,
                                                                       __m512i prev3) {
    const __m512i by_prev_high = lane_table(kByPrevHigh);
    const __m512i by_prev_low = lane_table(kByPrevLow);
    const __m512i by_cur_high = lane_table(kByCurHigh);
    const __m512i low_nibble = _mm512_set1_epi8(0x0F);
    const __m512i special = _mm512_and_si512(
        _mm512_and_si512(_mm512_shuffle_epi8(by_prev_high, high_nibbles(prev1)),
                         _mm512_shuffle_epi8(by_prev_low, _mm512_and_si512(prev1, low_nibble))),
        _mm512_shuffle_epi8(by_cur_high, high_nibbles(cur)));
    // High bit set where the byte two back is E0.. or the byte three back F0..:
    // this byte must then be a continuation.
    const __m512i third = _mm512_subs_epu8(prev2, _mm512_set1_epi8(char(0xE0 - 0x80)));
    const __m512i fourth = _mm512_subs_epu8(prev3, _mm512_set1_epi8(char(0xF0 - 0x80)));
    const __m512i must_continue = _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(char(0x80)));
    return _mm512_xor_si512(must_continue, special);
}

}  // namespace ledgerlark::local_usage::utf8_blocks
