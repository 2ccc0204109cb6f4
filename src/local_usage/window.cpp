#include <chrono>

#include "local_usage/lookback.hpp"

namespace ledgerlark::local_usage {
namespace {

constexpr uint32_t kMaxWindowDays = 365;
constexpr uint32_t kDefaultWindowDays = 30;
constexpr int64_t kMsPerDay = 86'400'000;
constexpr std::string_view kWindowSettingKey = "usage_lookback_days";

std::optional<uint32_t> parse_u32_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return uint32_t(value);
}

}  // namespace

uint32_t clamp_window_days(uint32_t requested) {
    if (requested == 0) return 1;
    return requested > kMaxWindowDays ? kMaxWindowDays : requested;
}

int64_t lookback_cutoff_ms(platform::SystemTime now, uint32_t window_days) {
    const int64_t now_ms =
        std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return now_ms - int64_t(window_days) * kMsPerDay;
}

uint32_t lookback_days_from_text(const std::optional<std::string>& text) {
    if (!text) return kDefaultWindowDays;
    const auto parsed = parse_u32_decimal(*text);
    return parsed ? clamp_window_days(*parsed) : kDefaultWindowDays;
}

uint32_t read_usage_lookback_days(const SettingReader& read_setting) {
    return lookback_days_from_text(read_setting ? read_setting(kWindowSettingKey) : std::nullopt);
}

}  // namespace ledgerlark::local_usage
