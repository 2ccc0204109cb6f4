#include "alerts/figures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace ledgerlark::alerts {
namespace {

// The nudge is relative, but never more than a millionth of the last digit: a
// relative 1e-9 alone would move ¥99,999,999.99 by ten cents.
constexpr double kNudge = 1e-9;
constexpr double kNudgeCap = 1e-6;
// Below this size a non-zero amount would round to nothing.
constexpr double kTinyAmount = 0.005;
// Beyond this the digits are past a double's precision; written as fmt rounds them.
constexpr double kLargestScaled = 9.0e15;

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSymbols = {{
    {"USD", "$"},
    {"CNY", "¥"},
    {"EUR", "€"},
    {"GBP", "£"},
}};

std::string prefix_of(std::string_view currency) {
    for (const auto& [code, symbol] : kSymbols)
        if (code == currency) return std::string(symbol);
    return fmt::format("{} ", currency);
}

// The magnitude scaled by 10^decimals, rounded half away from zero after the nudge.
uint64_t scaled_magnitude(double value, int decimals) {
    const double scaled = std::fabs(value) * std::pow(10.0, decimals);
    return static_cast<uint64_t>(std::floor(scaled + std::min(scaled * kNudge, kNudgeCap) + 0.5));
}

std::string with_thousands(uint64_t whole) {
    std::string digits = fmt::format("{}", whole);
    std::string out;
    const std::size_t first = digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (i + 3 - first) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

bool within_precision(double value, int decimals) {
    return std::isfinite(value) && std::fabs(value) * std::pow(10.0, decimals) < kLargestScaled;
}

}  // namespace

std::string format_money(double amount, std::string_view currency) {
    const std::string prefix = prefix_of(currency);
    if (amount == 0) return prefix + "0.00";
    if (std::fabs(amount) < kTinyAmount) return fmt::format("<{}0.01", prefix);
    if (!within_precision(amount, 2)) return fmt::format("{}{}{:.2f}", amount < 0 ? "-" : "", prefix, std::fabs(amount));
    const uint64_t cents = scaled_magnitude(amount, 2);
    return fmt::format("{}{}{}.{:02}", amount < 0 ? "-" : "", prefix, with_thousands(cents / 100), cents % 100);
}

std::string format_percent(double percent) {
    if (!within_precision(percent, 1)) return fmt::format("{:.1f}", percent);
    const uint64_t tenths = scaled_magnitude(percent, 1);
    // No "-0.0": a negative that rounds to nothing is written as nothing.
    return fmt::format("{}{}.{}", percent < 0 && tenths != 0 ? "-" : "", tenths / 10, tenths % 10);
}

}  // namespace ledgerlark::alerts
