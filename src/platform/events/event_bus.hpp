#pragma once
// Fan-out of events to subscribers. emit() calls every listener on the emitting
// thread, one after another, so a listener must be quick (hand the event to its
// own queue). Subscribing and unsubscribing may happen on any thread at any time.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/events/event_sink.hpp"

namespace ledgerlark::platform::events {

class EventBus;

// Unsubscribes when destroyed or reset. Once reset() returns, the listener is
// not running and will not be called again (it may call reset() on itself).
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { reset(); }
    void reset();

    struct Entry;
    struct Registry;

private:
    friend class EventBus;
    Subscription(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry)
        : registry_(std::move(registry)), entry_(std::move(entry)) {}
    std::weak_ptr<Registry> registry_;
    std::shared_ptr<Entry> entry_;
};

class EventBus final : public EventSink {
public:
    using Listener = std::function<void(const Event&)>;

    EventBus();
    // Fails only for an invalid event name; no listener is not a failure.
    std::expected<void, std::string> emit(std::string name, nlohmann::json payload) override;
    [[nodiscard]] Subscription subscribe(Listener listener);

private:
    std::shared_ptr<Subscription::Registry> registry_;
};

}  // namespace ledgerlark::platform::events
