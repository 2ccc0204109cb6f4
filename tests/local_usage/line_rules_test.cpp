#include <gtest/gtest.h>
#include <simdjson.h>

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
        std::vector<size_t> all, seen;  // every hit, in order
        for (size_t i = 0; i < text.size(); ++i)
            for (size_t k = 0; k < 4; ++k)
                if (matches(text, i, set.needle(k))) all.push_back(i);
        set.any_hit(text, [&](const NeedleSet::Hit& h) { return seen.push_back(h.pos), false; });
        EXPECT_EQ(seen, all) << text;
    }
}

// The checked search's UTF-8 verdict equals a plain check, for every kind of bad
// sequence, cut at and around the 64-byte blocks it works in, at the text's end
// and in front of a needle; and its hits are the plain search's.
TEST(NeedleSet, ChecksUtf8InTheSamePass) {
    const NeedleSet set({"\"usage\"", "\"message\"", {"\\u00", '4', '7'}});
    const std::string_view pieces[] = {
        "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xEF\xBF\xBF",  // good
        "\xC3", "\xE6\x97", "\xF0\x9F\x98",        // cut off
        "\x80", "\xBF\xBF", "\xC3\xA9\x80",        // stray continuations
        "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",  // overlong
        "\xED\xA0\x80", "\xED\xBF\xBF",            // surrogates
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80", "\xFF", "\xFE",  // too large
        "\xE6\x97\x41", "\xF0\x9F\x41\x41", "\xC3\xC3",  // a lead byte followed by no continuation
    };
    const auto plain = [](std::string_view t) {
        return t.empty() || simdjson::validate_utf8(t.data(), t.size()) ? Utf8Check::valid : Utf8Check::invalid;
    };
    const auto checked = [&](std::string_view t) {
        size_t hits = 0;
        const auto r = set.any_hit_checked(t, [&](const NeedleSet::Hit&) { return ++hits, false; });
        EXPECT_FALSE(r.hit);
        return r.utf8;
    };
    for (const auto piece : pieces) {
        for (size_t len : {0, 1, 3, 60, 61, 62, 63, 64, 65, 127, 128, 129, 200}) {
            for (size_t at : {size_t(0), len / 2, len}) {
                std::string text(len, 'a');
                text.insert(at, piece);
                EXPECT_EQ(checked(text), plain(text)) << testing::PrintToString(text) << " at " << at;
                text.append("{\"usage\"}");
                EXPECT_EQ(checked(text), plain(text)) << testing::PrintToString(text) << " at " << at;
            }
        }
    }
    std::mt19937 rng(11);
    const std::string alphabet = "\"usagemes\\ x0147\x80\xBF\xC3\xE6\xED\xF0\xF4\x9F\xA0";
    for (int round = 0; round < 3000; ++round) {
        std::string text(size_t(rng() % 300), ' ');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        EXPECT_EQ(checked(text), plain(text)) << testing::PrintToString(text);
        std::vector<size_t> expect, seen;
        set.any_hit(text, [&](const NeedleSet::Hit& h) { return expect.push_back(h.pos), false; });
        set.any_hit_checked(text, [&](const NeedleSet::Hit& h) { return seen.push_back(h.pos), false; });
        EXPECT_EQ(seen, expect) << text;
        if (!expect.empty()) {  // stopping at an accepted hit leaves the check undone
            const auto r = set.any_hit_checked(text, [&](const NeedleSet::Hit& h) { return h.pos == expect[0]; });
            EXPECT_TRUE(r.hit);
            EXPECT_EQ(r.utf8, Utf8Check::not_done);
        }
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
        {R"({"timestamp":"t","ordinal":61,"type":"token_usage_record","payload":{"response_id":"r"}})", false, true},
        // names that share the needle's start but count nothing
        {R"({"type":"event_msg","payload":{"type":"token_limit","token_usage":1,"token_count_x":2}})", false, false},
        {R"({"payload":{"type":"token\u005fcount"}})", true, true},  // any escaped letter may spell a name
        {R"({"text":"say \"usage\""})", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claude.may_count(c.line, true, true), c.claude) << c.line;
        EXPECT_EQ(codex.may_count(c.line, true, true), c.codex) << c.line;
        Utf8Check utf8;
        EXPECT_EQ(claude.may_count_checked(c.line, true, true, utf8), c.claude) << c.line;
        EXPECT_EQ(codex.may_count_checked(c.line, true, true, utf8), c.codex) << c.line;
    }
    // A piece that stops where the rest could still open an array leaves the line
    // open; an escape cut at the end is seen whole in the next, overlapping piece.
    EXPECT_TRUE(claude.may_count(R"({"message"  )", true, false));
    EXPECT_FALSE(claude.may_count(R"({"message"  )", true, true));
    EXPECT_FALSE(codex.may_count(R"({"a":"\u00)", false, false));
    // A name cut by the piece's end may still be whole in the line.
    EXPECT_TRUE(codex.may_count(R"({"type":"token_usage_rec)", true, false));
    EXPECT_FALSE(codex.may_count(R"({"type":"token_usage_rec)", true, true));
    EXPECT_TRUE(claude.may_count("   ", true, false));

    const std::pair<std::string_view, bool> surrogates[] = {
        {R"("\ud83d\ude00")", true}, {R"("\uDC00")", true}, {R"("\ud7ff\u00e9")", false}, {R"("\\ud")", false}};
    for (auto [text, expect] : surrogates) EXPECT_EQ(has_surrogate_escape(text), expect) << text;
}

}  // namespace
}  // namespace ledgerlark::local_usage
