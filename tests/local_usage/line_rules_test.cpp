#include <gtest/gtest.h>

#include <random>

#include "local_usage/line_filter.hpp"
#include "local_usage/line_text.hpp"
#include "local_usage/needle_scan.hpp"

namespace ledgerlark::local_usage {
namespace {

TEST(LineText, TrimsUnicodeWhiteSpaceOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t{}\r", "{}"},
        {"\xC2\xA0{}\xE3\x80\x80", "{}"},            // U+00A0, U+3000
        {"\xE2\x80\xA8{}\xE2\x80\x8A\xC2\x85", "{}"},  // U+2028, U+200A, U+0085
        {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},        // a BOM is not white space
        {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}"},        // nor is U+200B
        {" \xC2\xA0 ", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(trim_line(in), out);
    EXPECT_TRUE(starts_with_bom("\xEF\xBB\xBF{}"));
}

TEST(LineText, ReadsTimestamps) {
    const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
        {"1700000000000", 1700000000000},
        {"+5", 5},
        {"-5", -5},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"1970-01-01T00:00:01Z", 1000},
        {"2025-06-01T10:00:00.1234+02:00", 1748764800123},
        {"1969-12-31T23:59:59.9995Z", -1},
        {"yesterday", std::nullopt},
    };
    for (auto [in, out] : cases) EXPECT_EQ(parse_log_timestamp_ms(in), out) << in;
}

TEST(NeedleSet, FindsTheFirstHitAtEveryAlignment) {
    const NeedleSet set({"\"usage\"", "\\u", "\"message\"", {"\\u00", '4', '7'}});
    std::mt19937 rng(7);
    const std::string alphabet = "\"usagemes\\ x0147";
    const auto matches = [&](const std::string& text, size_t i, const Needle& n) {
        if (text.compare(i, n.text.size(), n.text) != 0) return false;
        if (!n.class_hi) return true;
        return i + n.text.size() < text.size() && text[i + n.text.size()] >= n.class_lo &&
               text[i + n.text.size()] <= n.class_hi;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text(size_t(rng() % 200), ' ');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        for (int k = 0; k < 3 && !text.empty(); ++k)  // escapes just inside and outside the class
            text.insert(rng() % text.size(), std::string("\\u00") + "1478"[rng() % 4]);
        const size_t from = text.empty() ? 0 : rng() % text.size();
        size_t expect = std::string::npos;
        for (size_t i = from; i < text.size() && expect == std::string::npos; ++i)
            for (size_t k = 0; k < 4; ++k)
                if (matches(text, i, set.needle(k))) expect = i;
        EXPECT_EQ(set.find(text, from).pos, expect) << text;
    }
}

TEST(LineFilters, PassOverOnlyLinesThatCannotCount) {
    const ClaudeLineFilter claude;
    const CodexLineFilter codex;
    struct Case {
        std::string_view line;
        bool claude, codex;
    };
    const Case cases[] = {
        {R"({"type":"user","message":{"role":"user","content":"hi"}})", false, false},
        {R"({"type":"assistant","message":{"usage":{"input_tokens":1}}})", true, false},
        {R"({"type":"assistant","message":["assistant",[1,2,0,0]]})", true, false},
        {R"({"type":"assistant","message" : [ "assistant"]})", true, false},
        {R"(["assistant","2025-06-01T00:00:00Z",null,[1,0,0,0]])", true, false},
        {R"({"us\u0061ge":{"input_tokens":1}})", true, true},
        {R"({"text":"\u001b[0m"})", false, false},  // an escaped control character spells no name
        {R"({"type":"event_msg","payload":{"type":"token_count"}})", false, true},
        {R"({"payload":{"type":"token\u005fcount"}})", true, true},  // any escaped letter may spell a name
        {R"({"text":"say \"usage\""})", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claude.may_count(c.line, true, true), c.claude) << c.line;
        EXPECT_EQ(codex.may_count(c.line, true, true), c.codex) << c.line;
    }
    // A piece that stops where the rest could still open an array leaves the line
    // open; an escape cut at the end is seen whole in the next, overlapping piece.
    EXPECT_TRUE(claude.may_count(R"({"message"  )", true, false));
    EXPECT_FALSE(claude.may_count(R"({"message"  )", true, true));
    EXPECT_FALSE(codex.may_count(R"({"a":"\u00)", false, false));
    EXPECT_TRUE(claude.may_count("   ", true, false));

    const std::pair<std::string_view, bool> surrogates[] = {
        {R"("\ud83d\ude00")", true}, {R"("\uDC00")", true}, {R"("\ud7ff\u00e9")", false}, {R"("\\ud")", false}};
    for (auto [text, expect] : surrogates) EXPECT_EQ(has_surrogate_escape(text), expect) << text;
}

}  // namespace
}  // namespace ledgerlark::local_usage
