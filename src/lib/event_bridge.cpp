#include "lib/event_bridge.hpp"

namespace ledgerlark::app {

std::uint64_t EventBridge::subscribe(platform::server::EventListener listener) {
    auto subscription = bus_.subscribe([listener = std::move(listener)](const platform::events::Event& e) {
        listener(platform::server::ServerEvent{e.name, e.payload});
    });
    std::lock_guard lock(mutex_);
    const auto id = next_id_++;
    subscriptions_.emplace(id, std::move(subscription));
    return id;
}

void EventBridge::unsubscribe(std::uint64_t id) {
    platform::events::Subscription gone;
    {
        std::lock_guard lock(mutex_);
        auto it = subscriptions_.find(id);
        if (it == subscriptions_.end()) return;
        gone = std::move(it->second);
        subscriptions_.erase(it);
    }
    // Reset outside the lock: it waits for a running listener to finish.
    gone.reset();
}

}  // namespace ledgerlark::app
