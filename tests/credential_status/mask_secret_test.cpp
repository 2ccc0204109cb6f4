#include <gtest/gtest.h>

#include "credential_status/mask_secret.hpp"
#include "platform/core/utf8.hpp"

using ledgerlark::credential_status::mask_secret;

TEST(MaskSecret, ShortTextsShowOnlyBullets) {
    const char* cases[] = {
        "",
        "   \n",
        "a",
        "1234567890",                                  // exactly 10 characters
        "  1234567890\t",                              // 10 after trimming
        "\xE5\xAF\x86\xE9\x92\xA5\xE5\xAF\x86\xE9\x92\xA5",  // 密钥密钥: 12 bytes, 4 characters
        "\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91",  // three key emoji, 12 bytes
        "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94\xE5\x85\xAD\xE4\xB8\x83\xE5\x85\xAB"
        "\xE4\xB9\x9D\xE5\x8D\x81",  // 一二三四五六七八九十: 10 characters
    };
    for (const char* text : cases) EXPECT_EQ(mask_secret(text), "••••••••") << text;
}

TEST(MaskSecret, LongerTextsShowSixAndFourCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"12345678901", "123456…8901"},  // 11 characters
        {"  \u3000sk-proj-abcdefghijklmnopqrstuvwxyz0123456789\n", "sk-pro…6789"},
        {"一二三四五六七八九十壹", "一二三四五六…八九十壹"},
        {"🔑🔐🔒🔓🗝️🔏🔑🔐🔒🔓", "🔑🔐🔒🔓🗝️…🔑🔐🔒🔓"},  // U+FE0F counts as a character
        {"ab\xFF" "cdefghijk\xFE", "ab\xEF\xBF\xBD" "cde…ijk\xEF\xBF\xBD"},  // ill-formed bytes read as U+FFFD
    };
    for (const auto& [text, masked] : cases) {
        EXPECT_EQ(mask_secret(text), masked) << text;
        EXPECT_TRUE(ledgerlark::platform::is_valid_utf8(mask_secret(text)));
    }
    EXPECT_EQ(mask_secret(std::string(40, 'k')).size(), 6 + 3 + 4u);  // "…" is three bytes
}
