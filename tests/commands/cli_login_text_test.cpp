/*
 * Drives the text helpers with case tables: device-code extraction, ANSI escape stripping, mapping
 * of Codex login errors and API-key failure text. Each table pairs raw tool output with the
 * expected result, and the output is printed when a case fails.
 */
#include "commands/cli_login_text.hpp"

#include <gtest/gtest.h>

namespace ledgerlark::commands {
namespace {

// A code is four uppercase letters or digits, a hyphen, then five more, standing as a whole word.
// Brackets, quotes and Unicode spaces count as separators. Non-ASCII bytes are dropped before
// matching, so "AB—CD" joins up, and the first match wins.
TEST(CliLoginText, DeviceCodeRules) {
    struct Case {
        std::string_view output;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"Enter this one-time code: ABCD-12345\n", "ABCD-12345"},
        {"Code: [WXYZ-67890].\n", "WXYZ-67890"},
        {"\"Q1W2-E3R4T\"", "Q1W2-E3R4T"},
        {"code\u3000ABCD-12345\u00a0now", "ABCD-12345"},  // Unicode white space separates words
        {"abcd-12345\n", std::nullopt},                   // lower case
        {"ABCD-123456\n", std::nullopt},                  // eleven characters
        {"ABCDE-1234\n", std::nullopt},                   // hyphen not fifth
        {"AB\xe2\x80\x94" "CD-12345", "ABCD-12345"},      // non-ASCII characters are dropped
        {"first AAAA-11111 then BBBB-22222", "AAAA-11111"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_device_code(c.output), c.code) << c.output;
}

// Escape sequences are removed up to and including their final letter, and an unfinished one
// swallows the rest of the text. An escape followed by one other character, even a two-byte one,
// removes both.
TEST(CliLoginText, StripAnsi) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"\x1b[1;94mABCD-12345\x1b[0m", "ABCD-12345"},
        {"a\x1b[38;5;208mb", "ab"},
        {"keep \x1b[12;3", "keep "},  // no final letter: the rest goes
        {"x\x1b" "7y", "xy"},         // two-character escape
        {"x\x1b\xc3\xa9y", "xy"},     // escape before a two-byte character
        {"end\x1b", "end"},
        {"plain 中文", "plain 中文"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

// Any "429" or "Too Many Requests" maps to kCodexRateLimited, even inside a URL or next to a valid
// code. Otherwise the first line containing "error logging in", in any case, is returned trimmed.
TEST(CliLoginText, CodexLoginErrors) {
    struct Case {
        std::string_view output;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"Visit https://auth.example/429 for ABCD-12345\n", std::string(kCodexRateLimited)},
        {"HTTP 429\n", std::string(kCodexRateLimited)},
        {"Too Many Requests\n", std::string(kCodexRateLimited)},
        {"starting\r\n  Error logging in: token expired  \r\nmore error\n", "Error logging in: token expired"},
        {"ERROR LOGGING IN\n", "ERROR LOGGING IN"},
        {"an error happened\n", std::nullopt},  // no "error logging in"
        {"all fine ABCD-12345\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(map_codex_login_error(c.output), c.failure) << c.output;
}

TEST(CliLoginText, ApiKeyLoginFailureText) {
    // Text that is blank after trimming, U+3000 included, gives the bare prefix. Otherwise ": "
    // and the trimmed text follow, interior lines kept, and an invalid byte becomes the
    // replacement character.
    EXPECT_EQ(cli_login_error_text(""), "codex login --with-api-key 失败");
    EXPECT_EQ(cli_login_error_text(" \n\t\u3000"), "codex login --with-api-key 失败");
    EXPECT_EQ(cli_login_error_text("  invalid api key\n  given \n"), "codex login --with-api-key 失败: invalid api key\n  given");
    EXPECT_EQ(cli_login_error_text("bad \xff byte"), "codex login --with-api-key 失败: bad \xef\xbf\xbd byte");
}

}  // namespace
}  // namespace ledgerlark::commands
