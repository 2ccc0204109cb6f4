#pragma once
// A wake-up for a task that waits: each notify() ends the waits begun on a
// token taken before it. Safe from any thread.
#include <mutex>
#include <stop_token>

namespace ledgerlark::state {

class ChangeSignal {
public:
    // Stopped by the next notify(). Take it before reading what may change, so a
    // change after the read is never missed.
    std::stop_token next() const;
    void notify();

private:
    mutable std::mutex mutex_;
    std::stop_source source_;
};

}  // namespace ledgerlark::state
