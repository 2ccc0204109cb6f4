/*
 * Implements the event bus and its subscriptions. The bus and each Subscription share a Registry
 * of entries. The bus owns the Registry, and a Subscription only holds a weak reference to it.
 * emit copies the entry list under the registry mutex, then calls each listener under that entry's
 * own call lock. reset removes the entry, takes the same call lock, and clears active. Together
 * these make reset wait for a running call and stop any later one.
 */
#include "platform/events/event_bus.hpp"

#include <algorithm>

namespace ledgerlark::platform::events {

struct Subscription::Entry {
    // A listener that calls reset on its own subscription, on the same thread, would otherwise
    // deadlock here.
    std::recursive_mutex calling;  // held while the listener runs; recursive so it may unsubscribe itself
    // emit checks this under the call lock, so an entry already in a copied list is skipped once
    // reset has run.
    bool active = true;
    EventBus::Listener listener;
};

struct Subscription::Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;
};

bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == ':' || c == '/';
    });
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The old subscription is ended before the other's is taken over, so it is not leaked.
        reset();
        registry_ = std::move(other.registry_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void Subscription::reset() {
    if (!entry_) return;
    // When the bus is gone, the registry cannot be locked and only the local state is cleared.
    if (auto registry = registry_.lock()) {
        std::lock_guard lock(registry->mutex);
        std::erase(registry->entries, entry_);
    }
    {
        // Waits for a call in progress on another thread.
        std::lock_guard calling(entry_->calling);
        entry_->active = false;
    }
    entry_.reset();
    registry_.reset();
}

EventBus::EventBus() : registry_(std::make_shared<Subscription::Registry>()) {}

std::expected<void, std::string> EventBus::emit(std::string name, nlohmann::json payload) {
    if (!valid_event_name(name)) {
        // Quoted and escaped, so the text stays one printable line whatever the name holds.
        const auto quoted = nlohmann::json(name).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        return std::unexpected(std::string(kInvalidEventName) + quoted);
    }
    std::vector<std::shared_ptr<Subscription::Entry>> targets;
    {
        std::lock_guard lock(registry_->mutex);
        // The copy lets listeners subscribe or unsubscribe during emit without deadlocking on the
        // registry mutex.
        targets = registry_->entries;
    }
    const Event event{std::move(name), std::move(payload)};
    for (const auto& entry : targets) {
        std::lock_guard calling(entry->calling);
        if (!entry->active) continue;
        try {
            entry->listener(event);
        } catch (...) {
            // One broken listener must not keep the event from the others.
        }
    }
    return {};
}

Subscription EventBus::subscribe(Listener listener) {
    auto entry = std::make_shared<Subscription::Entry>();
    entry->listener = std::move(listener);
    {
        std::lock_guard lock(registry_->mutex);
        registry_->entries.push_back(entry);
    }
    return Subscription(registry_, std::move(entry));
}

}  // namespace ledgerlark::platform::events
