#pragma once
// Parses one line of JSON with simdjson's DOM parser (which validates the whole
// line) and falls back to nlohmann for what simdjson refuses but JSON allows
// (integers beyond 64 bits, deep nesting), for lines too long for the fast parser,
// and for \u escapes of surrogates, whose checks differ between the two. One
// parser per thread; its memory is reused from line to line.
//
// simdjson checks the UTF-8 of every byte it is given, so a line it accepted needs
// no other check; `utf8_checked()` says whether the last parse was such a line.
#include <simdjson.h>

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local_usage/json_value.hpp"
#include "local_usage/line_filter.hpp"
#include "local_usage/line_text.hpp"

namespace ledgerlark::local_usage {

// Bytes that must be readable after a line handed over as padded.
inline constexpr size_t kLinePadding = simdjson::SIMDJSON_PADDING;

class LineParser {
public:
    // Lines above this size go to the fallback parser, which needs about their size
    // in memory; simdjson's tape would need about fourteen times as much.
    static constexpr size_t kFastParserMaxBytes = size_t(1) << 20;

    // Calls `f` with the parsed root (a SimdValue or an NlohmannValue) and returns
    // true, or returns false when the text is not JSON. `padded`: kLinePadding
    // readable bytes follow the text.
    template <class F>
    bool parse(std::string_view text, bool padded, F&& f) {
        utf8_checked_ = false;
        if (starts_with_bom(text)) return false;
        if (text.size() <= kFastParserMaxBytes && !has_surrogate_escape(text)) {
            auto root = parser_.parse(text.data(), text.size(), !padded);
            if (!root.error()) {
                utf8_checked_ = true;
                f(SimdValue(root.value_unsafe()));
                return true;
            }
            ++fallbacks_;
        }
        utf8_checked_ = false;
        const auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (j.is_discarded()) return false;
        f(NlohmannValue(j));
        return true;
    }

    size_t fallbacks() const { return fallbacks_; }
    // The last text parsed was checked as valid UTF-8 whole (by simdjson).
    bool utf8_checked() const { return utf8_checked_; }

private:
    simdjson::dom::parser parser_;
    size_t fallbacks_ = 0;
    bool utf8_checked_ = false;
};

}  // namespace ledgerlark::local_usage
