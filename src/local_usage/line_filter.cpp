#include "local_usage/line_filter.hpp"

#include <cstring>
#include <initializer_list>

#include "local_usage/line_text.hpp"

namespace ledgerlark::local_usage {
namespace {

constexpr std::string_view kAssistantType = "\"type\":\"assistant\"";
constexpr size_t kAssistantPrefixBytes = 512;

// \u00 and a high nibble of 4..7: the escapes of 0x40..0x7F, letters among them.
const Needle kLetterEscape{"\\u00", '4', '7'};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class Verdict { no, yes, open };

// The \u escape at `pos`: does it spell an ASCII letter or underscore (the
// characters of every needed name)? An escape cut off at a piece's end is seen
// whole in the next piece, which begins kMinPieceOverlap bytes earlier.
Verdict escaped_letter(std::string_view s, size_t pos) {
    if (pos + 6 > s.size()) return Verdict::no;  // not an escape, or cut off
    int value = 0;
    for (size_t i = pos + 2; i < pos + 6; ++i) {
        const int h = hex_value(s[i]);
        if (h < 0) return Verdict::no;
        value = value * 16 + h;
    }
    return value >= 0x41 && value <= 0x7A ? Verdict::yes : Verdict::no;
}

size_t skip_json_space(std::string_view s, size_t q) {
    while (q < s.size() && (s[q] == ' ' || s[q] == '\t' || s[q] == '\r' || s[q] == '\n')) ++q;
    return q;
}

// `"key"` at pos followed by a colon and an opening bracket.
Verdict key_opens_array(std::string_view s, size_t pos, size_t key_size) {
    size_t q = skip_json_space(s, pos + key_size);
    if (q == s.size()) return Verdict::open;
    if (s[q] != ':') return Verdict::no;
    q = skip_json_space(s, q + 1);
    if (q == s.size()) return Verdict::open;
    return s[q] == '[' ? Verdict::yes : Verdict::no;
}

// Runs the needles over the piece; `judge` turns a hit into a verdict. What a
// piece leaves open at its end counts as "may" unless it is the line's last.
// With `utf8`, the piece's UTF-8 is checked in the same pass.
template <class Judge>
bool scan(const NeedleSet& needles, std::string_view piece, bool last, Utf8Check* utf8, Judge&& judge) {
    auto accept = [&](const NeedleSet::Hit& hit) {
        const Verdict v = judge(hit);
        return v == Verdict::yes || (v == Verdict::open && !last);
    };
    if (!utf8) return needles.any_hit(piece, accept);
    const auto found = needles.any_hit_checked(piece, accept);
    *utf8 = found.utf8;
    return found.hit;
}

// A first piece that is only white space leaves the line's start open.
bool opens_with(std::string_view piece, bool last, char c, bool& open) {
    const auto t = trim_line(piece);
    open = t.empty() && !last;
    return !t.empty() && t.front() == c;
}

// The names of the two Codex lines that count, found by one needle ("token_
// and a letter from c to u) and checked whole at each hit.
constexpr std::string_view kTokenCount = "\"token_count\"";
constexpr std::string_view kTokenUsageRecord = "\"token_usage_record\"";
const Needle kTokenNames{"\"token_", 'c', 'u'};

// Whether one of the names stands whole at `pos`; open when the piece ends first.
Verdict names_at(std::string_view s, size_t pos, std::initializer_list<std::string_view> names) {
    const auto rest = s.substr(pos);
    bool cut = false;
    for (const auto name : names) {
        if (rest.starts_with(name)) return Verdict::yes;
        cut |= rest.size() < name.size() && name.starts_with(rest);
    }
    return cut ? Verdict::open : Verdict::no;
}

}  // namespace

// token_count events and token_usage_record items count; session_meta says whose
// file it is and whether it starts with another session's history, turn_context
// names the model the next turns are priced by.
CodexLineFilter::CodexLineFilter()
    : needles_({kTokenNames, "\"turn_context\"", "\"session_meta\"", kLetterEscape}) {}

bool CodexLineFilter::may_count(std::string_view piece, bool first, bool last) const {
    return decide(piece, first, last, nullptr);
}

bool CodexLineFilter::may_count_checked(std::string_view piece, bool first, bool last, Utf8Check& utf8) const {
    utf8 = Utf8Check::not_done;
    return decide(piece, first, last, &utf8);
}

bool CodexLineFilter::decide(std::string_view piece, bool, bool last, Utf8Check* utf8) const {
    return scan(needles_, piece, last, utf8, [&](const NeedleSet::Hit& hit) {
        switch (hit.needle) {
            case 0: return names_at(piece, hit.pos, {kTokenCount, kTokenUsageRecord});
            case 3: return escaped_letter(piece, hit.pos);
            default: return Verdict::yes;
        }
    });
}

ClaudeLineFilter::ClaudeLineFilter()
    : needles_({"\"usage\"", "\"message\"", kLetterEscape}) {}

bool ClaudeLineFilter::may_count(std::string_view piece, bool first, bool last) const {
    return decide(piece, first, last, nullptr);
}

bool ClaudeLineFilter::may_count_checked(std::string_view piece, bool first, bool last, Utf8Check& utf8) const {
    utf8 = Utf8Check::not_done;
    return decide(piece, first, last, &utf8);
}

bool ClaudeLineFilter::decide(std::string_view piece, bool first, bool last, Utf8Check* utf8) const {
    if (first) {
        bool open = false;
        if (opens_with(piece, last, '[', open) || open) return true;
        // An assistant message names its type near the start and almost always has
        // a usage block: parsing it at once saves searching the whole line first.
        if (piece.substr(0, kAssistantPrefixBytes).find(kAssistantType) != std::string_view::npos) return true;
    }
    return scan(needles_, piece, last, utf8, [&](const NeedleSet::Hit& hit) {
        switch (hit.needle) {
            case 0: return Verdict::yes;
            case 1: return key_opens_array(piece, hit.pos, needles_.needle(1).text.size());
            default: return escaped_letter(piece, hit.pos);
        }
    });
}

OpencodeRowFilter::OpencodeRowFilter() : needles_({"\"assistant\"", kLetterEscape}) {}

bool OpencodeRowFilter::may_count(std::string_view piece, bool, bool last) const {
    return scan(needles_, piece, last, nullptr, [&](const NeedleSet::Hit& hit) {
        return hit.needle == 0 ? Verdict::yes : escaped_letter(piece, hit.pos);
    });
}

bool has_surrogate_escape(std::string_view text) {
    static const NeedleSet surrogate_starts({"\\ud", "\\uD"});
    return surrogate_starts.any_hit(text, [&](const NeedleSet::Hit& h) {
        return h.pos + 3 < text.size() && hex_value(text[h.pos + 3]) >= 8;
    });
}

}  // namespace ledgerlark::local_usage
