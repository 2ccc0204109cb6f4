#pragma once
// Waiting on the steady time line, behind an interface so that tests can drive
// long waits (seconds to hours) without real waiting and see what is waited for.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/core/clock.hpp"

namespace ledgerlark::platform::runtime {

using Duration = std::chrono::steady_clock::duration;

// The longest single wait; longer requests are cut to it so that deadlines never
// overflow the clock's range.
inline constexpr Duration kMaxWait = std::chrono::hours(24 * 365 * 100);

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual SteadyTime now() const = 0;
    // Waits until `deadline` or until `stop` is requested, whichever comes first.
    // True when the deadline was reached, false when the wait was stopped (also
    // when the stop was already requested on entry).
    virtual bool sleep_until(SteadyTime deadline, std::stop_token stop) = 0;
    // Waits `d` (negative counts as zero, longer than kMaxWait as kMaxWait).
    bool sleep_for(Duration d, std::stop_token stop = {});
};

// Real waiting on std::chrono::steady_clock.
class RealSleeper final : public Sleeper {
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    bool sleep_until(SteadyTime deadline, std::stop_token stop) override;
};

// The sleeper the process uses unless told otherwise.
Sleeper& real_sleeper();

// Time moves only when a test says so. Sleepers block until advance() carries the
// time past their deadline (or their stop is requested). The owned ManualClock
// moves along, so code given `clock()` sees the same time line.
class ManualSleeper final : public Sleeper {
public:
    ManualSleeper();
    SteadyTime now() const override;
    bool sleep_until(SteadyTime deadline, std::stop_token stop) override;

    // Moves time on by `d` and releases every sleeper whose deadline has come.
    void advance(Duration d);
    // Moves time to the earliest waiting deadline and releases its sleepers;
    // false (and no change) when nobody waits.
    bool advance_to_next();
    // Time left for each waiting sleeper, shortest first. A released sleeper is no
    // longer listed, even before its thread has woken.
    std::vector<Duration> pending() const;
    // Blocks the caller (in real time, at most `timeout`) until at least `count`
    // sleepers wait; true when they do.
    bool wait_for_sleepers(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    ManualClock& clock() { return clock_; }

private:
    struct Waiter {
        SteadyTime deadline;
        bool released = false;
    };
    void release_due_locked();

    ManualClock clock_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;            // sleepers
    mutable std::condition_variable changed_;     // observers of the waiter list
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace ledgerlark::platform::runtime
