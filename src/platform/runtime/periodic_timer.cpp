/*
 * start checks the period once, and the timer keeps the next due time. Each tick sleeps until that
 * time, then moves it forward along the schedule that began at the first now().
 */
#include "platform/runtime/periodic_timer.hpp"

namespace ledgerlark::platform::runtime {

std::expected<PeriodicTimer, std::string> PeriodicTimer::start(Sleeper& sleeper, Duration period) {
    if (period <= Duration::zero() || period > kMaxPeriod) return std::unexpected(std::string(kBadPeriod));
    return PeriodicTimer(sleeper, period);
}

PeriodicTimer::PeriodicTimer(Sleeper& sleeper, Duration period)
    : sleeper_(&sleeper), period_(period), next_(sleeper.now()) {}

bool PeriodicTimer::tick(std::stop_token stop) {
    const SteadyTime due = next_;
    if (!sleeper_->sleep_until(due, std::move(stop))) return false;
    const SteadyTime now = sleeper_->now();
    next_ = due + period_;
    if (next_ <= now) {
        // Late by more than a period: skip to the first scheduled tick after now.
        next_ = due + ((now - due) / period_ + 1) * period_;
    }
    return true;
}

}  // namespace ledgerlark::platform::runtime
