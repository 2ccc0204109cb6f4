#pragma once
// A compiled PCRE2 pattern for searching config.toml text. Compiled once and
// shared by any number of threads; each search brings its own match data, a
// bounded JIT stack and match/heap limits, so a huge value cannot crash or stall.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerlark::machine {

class TextPattern {
public:
    // Nothing when the pattern does not compile. UTF mode with Unicode classes.
    static std::optional<TextPattern> compile(std::string_view pattern);

    // Capture group 1 of the first match. `text` must be valid UTF-8.
    std::optional<std::string> first_capture(std::string_view text) const;
    // Capture group 1 of every match, in order. `text` must be valid UTF-8.
    std::vector<std::string> all_captures(std::string_view text) const;

private:
    struct Code;
    explicit TextPattern(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    template <class OnMatch>
    void for_each_capture(std::string_view text, bool first_only, OnMatch&& on_match) const;
    std::shared_ptr<const Code> code_;
};

}  // namespace ledgerlark::machine
