#include "local_usage/line_text.hpp"

#include <chrono>
#include <limits>

#include "platform/core/time_format.hpp"

namespace ledgerlark::local_usage {
namespace {

constexpr bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Byte length of the white-space character at the start of `s`, or 0.
size_t leading_space(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    if (ascii_space(b(0))) return 1;
    if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (s.size() >= 3) {
        if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
        if (b(0) == 0xE2 && b(1) == 0x80 &&
            ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
            return 3;
        if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
        if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    }
    return 0;
}

// Byte length of the white-space character at the end of `s`, or 0.
size_t trailing_space(std::string_view s) {
    const size_t n = s.size();
    if (n == 0) return 0;
    if (ascii_space(static_cast<unsigned char>(s[n - 1]))) return 1;
    if (n >= 2 && leading_space(s.substr(n - 2)) == 2) return 2;
    if (n >= 3 && leading_space(s.substr(n - 3)) == 3) return 3;
    return 0;
}

}  // namespace

std::string_view trim_line(std::string_view line) {
    while (size_t k = leading_space(line)) line.remove_prefix(k);
    while (size_t k = trailing_space(line)) line.remove_suffix(k);
    return line;
}

std::optional<int64_t> parse_log_timestamp_ms(std::string_view text) {
    // Integer milliseconds first.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (!digits.empty()) {
        bool all_digits = true;
        bool overflow = false;
        // Accumulate as a negative number so that INT64_MIN fits.
        int64_t value = 0;
        constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
        for (char c : digits) {
            if (c < '0' || c > '9') {
                all_digits = false;
                break;
            }
            const int d = c - '0';
            if (value < (kMin + d) / 10) overflow = true;
            if (!overflow) value = value * 10 - d;
        }
        if (all_digits && !overflow) {
            if (negative) return value;
            if (value != kMin) return -value;
        }
    }
    const auto t = platform::parse_rfc3339(text);
    if (!t) return std::nullopt;
    return std::chrono::floor<std::chrono::milliseconds>(t->time_since_epoch()).count();
}

}  // namespace ledgerlark::local_usage
