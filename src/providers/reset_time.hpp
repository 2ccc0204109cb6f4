#pragma once
// Reset and cycle-end times as the coding-tool services send them (Unix seconds,
// whole decimal texts), turned into the RFC 3339 form of quota rows. Header-only:
// the codex, claude and cursor clients share it from separate libraries.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/time_format.hpp"

namespace ledgerlark::providers {

// A time point holds nanoseconds in 64 bits, about the years 1677 to 2262;
// instants outside that range cannot be represented.
inline constexpr int64_t kMaxRepresentableUnixSeconds =
    std::numeric_limits<platform::SystemTime::rep>::max() / 1'000'000'000 - 1;
inline constexpr int64_t kMinRepresentableUnixSeconds = -kMaxRepresentableUnixSeconds;

// "2026-01-01T00:00:00+00:00"; nothing outside the representable range.
inline std::optional<std::string> unix_seconds_to_rfc3339(int64_t seconds) {
    if (seconds < kMinRepresentableUnixSeconds || seconds > kMaxRepresentableUnixSeconds) return std::nullopt;
    return platform::format_rfc3339_utc(platform::SystemTime(std::chrono::seconds(seconds)));
}

// An optional "+" or "-", one or more ASCII digits, nothing else, within the
// 64-bit signed range.
inline std::optional<int64_t> parse_whole_decimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // Accumulate toward the negative side, which holds one more value.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace ledgerlark::providers
