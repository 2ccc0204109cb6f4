/*
 * Tests outside_text, which turns text from outside the program into printable UTF-8. Control
 * characters become escapes, and bytes that form no valid character become \xNN escapes, while
 * valid multibyte characters stay whole. Long text is cut to kOutsideTextLimit with a trailing
 * ellipsis, never splitting a character or an escape. fmt_byte gives the two lowercase hex digits
 * expected in such escapes.
 */
#include "platform/core/outside_text.hpp"

#include <gtest/gtest.h>

#include "platform/core/utf8.hpp"

namespace ledgerlark::platform {
namespace {

std::string fmt_byte(char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(c);
    // The high nibble comes first, then the low one, so 0xff yields "ff" and 0x80 yields "80".
    return {kHex[b >> 4], kHex[b & 0xF]};
}

// Each input with what outside_text makes of it.
struct Case {
    std::string in, out;
};
void expect_outside_text(std::initializer_list<Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(outside_text(c.in), c.out) << c.in;
}

TEST(OutsideText, ControlCharactersAreEscapedAndOtherTextKept) {
    expect_outside_text({
        {"plain 文字 \\ text", "plain 文字 \\ text"},
        {"line\r\nWARN forged", "line\\r\\nWARN forged"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("nul\0tab\t", 8), "nul\\x00tab\\t"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "2J", "c1 \\u{9b}2J"},
    });
}

TEST(OutsideText, BytesOfNoWholeCharacterAreEscapedAndCharactersKeptWhole) {
    expect_outside_text({
        {"bad \xff byte", "bad \\xff byte"},
        // A quotation mark cut after two of its three bytes, as a service's message may end.
        {"at path \xe2\x80", "at path \\xe2\\x80"},
        {"\xe2\x80\x9c/org\xe2\x80\x9d", "\xe2\x80\x9c/org\xe2\x80\x9d"},
        {"lone \x80\xbf", "lone \\x80\\xbf"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
        {"emoji \xf0\x9f\x94\x91 kept", "emoji \xf0\x9f\x94\x91 kept"},
        {"replacement \xef\xbf\xbd kept", "replacement \xef\xbf\xbd kept"},
        {"\xe5\xad\x97\xe5\xad", "\xe5\xad\x97\\xe5\\xad"},
    });
}

TEST(OutsideText, LongTextIsCutAtACharacterBoundaryWithinTheLimit) {
    const std::string big(8 * 1024 * 1024, 'x');
    const std::string cut = outside_text(big);
    EXPECT_LE(cut.size(), kOutsideTextLimit);
    EXPECT_TRUE(cut.ends_with("…"));

    // Three-byte characters and escapes that straddle the limit never split.
    std::string cjk;
    for (int i = 0; i < 400; ++i) cjk += "字\n";
    // Each "字\n" grows from 4 to 5 bytes, and each ESC grows to the four bytes "\x1b", so the cut
    // would land inside a character or escape unless it backs off to a boundary.
    for (const std::string& text : {cjk, std::string(600, '\x1b')}) {
        const std::string out = outside_text(text);
        EXPECT_LE(out.size(), kOutsideTextLimit);
        EXPECT_TRUE(is_valid_utf8(out));
        EXPECT_TRUE(out.ends_with("…"));
        EXPECT_EQ(out.find('\x1b'), std::string::npos);
        const std::string body = out.substr(0, out.size() - std::string("…").size());
        EXPECT_FALSE(body.ends_with("\\")) << "an escape was split";
    }
    // Text exactly at the limit is returned unchanged, with no ellipsis.
    EXPECT_EQ(outside_text(std::string(kOutsideTextLimit, 'y')), std::string(kOutsideTextLimit, 'y'));

    // Escaped bytes next to the limit are never split either, and what is kept
    // is whole characters only.
    for (const std::string& text : {std::string(600, '\xff'), "字" + std::string(600, '\x80')}) {
        const std::string out = outside_text(text);
        EXPECT_LE(out.size(), kOutsideTextLimit);
        EXPECT_TRUE(is_valid_utf8(out));
        // Every input byte at the end is the same, so the last escape kept before the ellipsis
        // must be that byte written in full.
        EXPECT_TRUE(out.ends_with("\\x" + fmt_byte(text.back()) + "…")) << out.substr(out.size() - 12);
    }
}

}  // namespace
}  // namespace ledgerlark::platform
