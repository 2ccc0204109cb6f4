#pragma once
// An EventSink for tests: keeps every event in order, can be told to fail, and
// lets a test wait (in real time) for events emitted on other threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/events/event_sink.hpp"

namespace ledgerlark::platform::events {

class RecordingSink final : public EventSink {
public:
    // Records the event (also when failing) and answers the set failure, if any.
    std::expected<void, std::string> emit(std::string name, nlohmann::json payload) override;

    std::vector<Event> events() const;
    std::vector<std::string> names() const;
    std::size_t count(std::string_view name) const;
    // Waits until at least `n` events named `name` were recorded; true when they were.
    bool wait_for(std::string_view name, std::size_t n,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void fail_with(std::optional<std::string> error);
    void clear();

private:
    std::size_t count_locked(std::string_view name) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::optional<std::string> failure_;
};

}  // namespace ledgerlark::platform::events
