/*
 * Tests strict UTF-8 validation, which rejects overlong forms, surrogates, code points above
 * U+10FFFF and cut-short sequences. It also tests utf8_lossy, which replaces each ill-formed
 * subpart with U+FFFD.
 */
#include <gtest/gtest.h>

#include "platform/core/utf8.hpp"

using namespace ledgerlark::platform;

TEST(Utf8, ValidationCases) {
    struct Case { std::string text; bool valid; } cases[] = {
        {"plain ascii long enough for the fast path", true},
        {"\xE4\xB8\xAD\xE6\x96\x87", true},          // 中文
        {"\xF0\x9F\x98\x80", true},                  // emoji
        {"\xFF", false},
        {"abc\xC0\xAF", false},                      // overlong
        {"\xED\xA0\x80", false},                     // surrogate
        {"\xF4\x90\x80\x80", false},                 // above U+10FFFF
        {"\xE4\xB8", false},                         // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, LossyReplacesEachBadSubpart) {
    EXPECT_EQ(utf8_lossy("ok"), "ok");
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated sequence counts as one bad subpart, so its two bytes yield a single replacement
    // character.
    EXPECT_EQ(utf8_lossy("\xE4\xB8" "x"), "\xEF\xBF\xBD" "x");
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
}
