/*
 * Records emitted events in order for tests. One mutex guards the events and the set failure. Each
 * emit notifies a condition variable, so wait_for can block until enough matching events have
 * arrived from other threads.
 */
#include "platform/events/recording_sink.hpp"

#include <algorithm>

namespace ledgerlark::platform::events {

std::expected<void, std::string> RecordingSink::emit(std::string name, nlohmann::json payload) {
    std::lock_guard lock(mutex_);
    // The event is stored even when a failure is set, so tests can see what was attempted.
    events_.push_back(Event{std::move(name), std::move(payload)});
    changed_.notify_all();
    if (failure_) return std::unexpected(*failure_);
    return {};
}

std::vector<Event> RecordingSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingSink::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
}

// The caller must hold mutex_; count and wait_for both call this with it locked.
std::size_t RecordingSink::count_locked(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.name == name; }));
}

std::size_t RecordingSink::count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return count_locked(name);
}

bool RecordingSink::wait_for(std::string_view name, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked after each notify. The result is false when the time-out passes
    // with fewer than n matching events.
    return changed_.wait_for(lock, timeout, [&] { return count_locked(name) >= n; });
}

void RecordingSink::fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    // Passing nothing clears the failure, and emit succeeds again.
    failure_ = std::move(error);
}

void RecordingSink::clear() {
    std::lock_guard lock(mutex_);
    // Only the events are cleared; a set failure stays.
    events_.clear();
}

}  // namespace ledgerlark::platform::events
