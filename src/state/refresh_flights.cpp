#include "state/refresh_flights.hpp"

namespace ledgerlark::state {

RefreshFlights::Ticket RefreshFlights::join(std::string_view provider_id) {
    std::lock_guard lock(mutex_);
    if (auto it = flights_.find(provider_id); it != flights_.end())
        return Ticket(this, std::string(provider_id), {}, it->second, false);
    std::promise<void> promise;
    std::shared_future<void> done = promise.get_future().share();
    flights_.emplace(std::string(provider_id), done);
    return Ticket(this, std::string(provider_id), std::move(promise), std::move(done), true);
}

void RefreshFlights::land(const std::string& provider_id) {
    std::lock_guard lock(mutex_);
    if (auto it = flights_.find(provider_id); it != flights_.end()) flights_.erase(it);
}

RefreshFlights::Ticket::~Ticket() {
    if (!leads_ || !owner_) return;
    // Later callers start a flight of their own; the ones waiting go on.
    owner_->land(id_);
    promise_.set_value();
}

}  // namespace ledgerlark::state
