#include "platform/core/outside_text.hpp"

#include <gtest/gtest.h>

#include "platform/core/utf8.hpp"

namespace ledgerlark::platform {
namespace {

TEST(OutsideText, ControlCharactersAreEscapedAndOtherTextKept) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain 文字 \\ text", "plain 文字 \\ text"},
        {"line\r\nWARN forged", "line\\r\\nWARN forged"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("nul\0tab\t", 8), "nul\\x00tab\\t"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "2J", "c1 \\u{9b}2J"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(outside_text(c.in), c.out) << c.in;
}

TEST(OutsideText, LongTextIsCutAtACharacterBoundaryWithinTheLimit) {
    const std::string big(8 * 1024 * 1024, 'x');
    const std::string cut = outside_text(big);
    EXPECT_LE(cut.size(), kOutsideTextLimit);
    EXPECT_TRUE(cut.ends_with("…"));

    // Three-byte characters and escapes that straddle the limit never split.
    std::string cjk;
    for (int i = 0; i < 400; ++i) cjk += "字\n";
    for (const std::string& text : {cjk, std::string(600, '\x1b')}) {
        const std::string out = outside_text(text);
        EXPECT_LE(out.size(), kOutsideTextLimit);
        EXPECT_TRUE(is_valid_utf8(out));
        EXPECT_TRUE(out.ends_with("…"));
        EXPECT_EQ(out.find('\x1b'), std::string::npos);
        const std::string body = out.substr(0, out.size() - std::string("…").size());
        EXPECT_FALSE(body.ends_with("\\")) << "an escape was split";
    }
    EXPECT_EQ(outside_text(std::string(kOutsideTextLimit, 'y')), std::string(kOutsideTextLimit, 'y'));
}

}  // namespace
}  // namespace ledgerlark::platform
