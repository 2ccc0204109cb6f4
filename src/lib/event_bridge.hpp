#pragma once
// Lets the loopback server's event streams listen on the program's event bus.
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/events/event_bus.hpp"
#include "platform/server/event_source.hpp"

namespace ledgerlark::app {

class EventBridge final : public platform::server::EventSource {
public:
    explicit EventBridge(platform::events::EventBus& bus) : bus_(bus) {}
    std::uint64_t subscribe(platform::server::EventListener listener) override;
    void unsubscribe(std::uint64_t id) override;

private:
    platform::events::EventBus& bus_;
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, platform::events::Subscription> subscriptions_;
};

}  // namespace ledgerlark::app
