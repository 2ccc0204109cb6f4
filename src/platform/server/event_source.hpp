#pragma once
// What the server needs from the program's event facility: a way to hear every
// event emitted from now on. The event stream of each page subscribes here.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace ledgerlark::platform::server {

struct ServerEvent {
    std::string name;          // e.g. "provider-data-updated"
    nlohmann::json payload;    // null when the event has no payload
};

// Called on the emitting thread; it must return quickly (the server only queues).
using EventListener = std::function<void(const ServerEvent&)>;

class EventSource {
public:
    virtual ~EventSource() = default;
    // Registers a listener and returns an id for unsubscribe().
    virtual std::uint64_t subscribe(EventListener listener) = 0;
    // After this returns the listener is never called again.
    virtual void unsubscribe(std::uint64_t id) = 0;
};

}  // namespace ledgerlark::platform::server
