#include <chrono>

#include "local_usage/lookback.hpp"

namespace ledgerlark::local_usage {
namespace {

constexpr uint32_t kMaxWindowDays = 365;
constexpr int64_t kMsPerDay = 86'400'000;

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

}  // namespace ledgerlark::local_usage
