/*
 * Implements two sleepers behind one contract: sleep_for clamps a duration and hands it to the
 * virtual sleep_until. RealSleeper blocks on a private condition variable that is never notified,
 * so only the deadline or the stop token ends the wait. ManualSleeper keeps its waiters in a list
 * under one mutex. Sleepers block on wake_ until advance() or advance_to_next() moves the clock
 * and release_due_locked marks the due waiters released. changed_ lets tests wait until sleepers
 * have registered.
 */
#include "platform/runtime/sleeper.hpp"

#include <algorithm>

namespace ledgerlark::platform::runtime {

bool Sleeper::sleep_for(Duration d, std::stop_token stop) {
    // Clamping keeps now() + wait inside the clock's range. For example, -5s becomes zero, which
    // gives a deadline of now.
    const Duration wait = std::clamp(d, Duration::zero(), kMaxWait);
    return sleep_until(now() + wait, std::move(stop));
}

bool RealSleeper::sleep_until(SteadyTime deadline, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds: the wait ends on the deadline or on the stop.
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

Sleeper& real_sleeper() {
    static RealSleeper sleeper;
    return sleeper;
}

ManualSleeper::ManualSleeper() = default;

SteadyTime ManualSleeper::now() const {
    std::lock_guard lock(mutex_);
    return clock_.steady_now();
}

bool ManualSleeper::sleep_until(SteadyTime deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) return false;
    // A deadline that has already passed returns at once without registering, so pending() never
    // lists it.
    if (deadline <= clock_.steady_now()) return true;
    auto waiter = std::make_shared<Waiter>(Waiter{deadline});
    waiters_.push_back(waiter);
    changed_.notify_all();
    // Released is checked first, so a release that races with a stop still counts as the deadline
    // being reached.
    wake_.wait(lock, stop, [&] { return waiter->released; });
    if (waiter->released) return true;
    // A stopped sleeper removes itself, so pending() and advance_to_next() no longer count it.
    std::erase(waiters_, waiter);
    changed_.notify_all();
    return false;
}

void ManualSleeper::release_due_locked() {
    const SteadyTime now = clock_.steady_now();
    std::erase_if(waiters_, [&](const std::shared_ptr<Waiter>& w) {
        if (w->deadline > now) return false;
        w->released = true;
        return true;
    });
    wake_.notify_all();
    changed_.notify_all();
}

void ManualSleeper::advance(Duration d) {
    std::lock_guard lock(mutex_);
    clock_.advance(std::max(d, Duration::zero()));
    release_due_locked();
}

bool ManualSleeper::advance_to_next() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) return false;
    SteadyTime earliest = waiters_.front()->deadline;
    for (const auto& w : waiters_) earliest = std::min(earliest, w->deadline);
    // Jumps exactly to the earliest deadline. With waiters at now+3s and now+7s, time moves 3s and
    // only the first waiter is released.
    clock_.advance(earliest - clock_.steady_now());
    release_due_locked();
    return true;
}

std::vector<Duration> ManualSleeper::pending() const {
    std::lock_guard lock(mutex_);
    std::vector<Duration> left;
    for (const auto& w : waiters_) left.push_back(w->deadline - clock_.steady_now());
    std::sort(left.begin(), left.end());
    return left;
}

bool ManualSleeper::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waiters_.size() >= count; });
}

}  // namespace ledgerlark::platform::runtime
