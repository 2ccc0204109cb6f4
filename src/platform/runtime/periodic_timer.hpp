#pragma once
// A periodic timer on a Sleeper's steady time line. The first tick comes at once;
// then one every period, counted from the start, not from when the caller came
// back. A tick the caller was too late for fires once, at once; the ticks missed
// beyond it are dropped and the next one falls on the schedule again.
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/runtime/sleeper.hpp"

namespace ledgerlark::platform::runtime {

inline constexpr Duration kMaxPeriod = kMaxWait;
inline constexpr std::string_view kBadPeriod = "timer period must be above zero and at most 100 years";

class PeriodicTimer {
public:
    // The period must lie in (0, kMaxPeriod].
    static std::expected<PeriodicTimer, std::string> start(Sleeper& sleeper, Duration period);

    // Waits for the next tick: true when it came, false when `stop` ended the wait.
    bool tick(std::stop_token stop = {});
    Duration period() const { return period_; }

private:
    PeriodicTimer(Sleeper& sleeper, Duration period);

    Sleeper* sleeper_;
    Duration period_;
    SteadyTime next_;
};

}  // namespace ledgerlark::platform::runtime
