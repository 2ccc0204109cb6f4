#define PCRE2_CODE_UNIT_WIDTH 8
#include "machine/codex_pattern.hpp"

#include <pcre2.h>

namespace ledgerlark::machine {
namespace {

// Generous for a few kilobytes of configuration, small enough that a hostile
// file ends the search quickly.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

struct MatchResources {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    ~MatchResources() {
        if (data) pcre2_match_data_free(data);
        if (context) pcre2_match_context_free(context);
        if (jit_stack) pcre2_jit_stack_free(jit_stack);
    }
};

}  // namespace

struct TextPattern::Code {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Code() {
        if (code) pcre2_code_free(code);
    }
};

std::optional<TextPattern> TextPattern::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto code = std::make_shared<Code>();
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                               &error, &offset, nullptr);
    if (!code->code) return std::nullopt;
    code->jit = pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE) == 0;
    return TextPattern(std::move(code));
}

template <class OnMatch>
void TextPattern::for_each_capture(std::string_view text, bool first_only, OnMatch&& on_match) const {
    MatchResources r;
    r.data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    r.context = pcre2_match_context_create(nullptr);
    if (!r.data || !r.context) return;
    pcre2_set_match_limit(r.context, kMatchLimit);
    pcre2_set_heap_limit(r.context, kHeapLimitKiB);
    if (code_->jit) {
        r.jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (r.jit_stack) pcre2_jit_stack_assign(r.context, nullptr, r.jit_stack);
    }
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    PCRE2_SIZE start = 0;
    while (start <= text.size()) {
        // The caller checked the text once; checking it again on every match of a
        // long file would make the loop quadratic.
        int rc = pcre2_match(code_->code, subject, text.size(), start, PCRE2_NO_UTF_CHECK, r.data, r.context);
        if (rc < 2) return;  // no match, an error or a limit reached, or no group 1
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(r.data);
        if (ov[2] != PCRE2_UNSET) on_match(text.substr(ov[2], ov[3] - ov[2]));
        if (first_only) return;
        // An empty match would not advance; these patterns never make one.
        if (ov[1] <= ov[0]) return;
        start = ov[1];
    }
}

std::optional<std::string> TextPattern::first_capture(std::string_view text) const {
    std::optional<std::string> out;
    for_each_capture(text, true, [&](std::string_view c) { out = std::string(c); });
    return out;
}

std::vector<std::string> TextPattern::all_captures(std::string_view text) const {
    std::vector<std::string> out;
    for_each_capture(text, false, [&](std::string_view c) { out.emplace_back(c); });
    return out;
}

}  // namespace ledgerlark::machine
