#pragma once
// Wall-clock and monotonic time behind an interface, so tests can fix "now".
#include <atomic>
#include <chrono>

namespace ledgerlark::platform {

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SystemTime now() const = 0;          // current UTC time
    virtual SteadyTime steady_now() const = 0;   // monotonic, for waits
};

class SystemClock final : public Clock {
public:
    SystemTime now() const override { return std::chrono::system_clock::now(); }
    SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that only moves when told to; both time lines advance together.
class ManualClock final : public Clock {
public:
    explicit ManualClock(SystemTime start = SystemTime{}) : system_(start.time_since_epoch().count()) {}
    SystemTime now() const override { return SystemTime(SystemTime::duration(system_.load())); }
    SteadyTime steady_now() const override { return SteadyTime(SteadyTime::duration(steady_.load())); }
    void set(SystemTime t) { system_ = t.time_since_epoch().count(); }
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d) {
        system_ += std::chrono::duration_cast<SystemTime::duration>(d).count();
        steady_ += std::chrono::duration_cast<SteadyTime::duration>(d).count();
    }

private:
    std::atomic<SystemTime::rep> system_;
    std::atomic<SteadyTime::rep> steady_{0};
};

// The real clock, shared.
const Clock& system_clock();

}  // namespace ledgerlark::platform
