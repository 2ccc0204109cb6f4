#include "state/fetch_failures.hpp"

namespace ledgerlark::state {

void FetchFailures::record(std::string_view provider_id, FetchFailure failure) {
    std::lock_guard lock(mutex_);
    failures_.insert_or_assign(std::string(provider_id), std::move(failure));
}

void FetchFailures::clear(std::string_view provider_id) {
    std::lock_guard lock(mutex_);
    if (auto it = failures_.find(provider_id); it != failures_.end()) failures_.erase(it);
}

std::optional<FetchFailure> FetchFailures::find(std::string_view provider_id) const {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(provider_id);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

}  // namespace ledgerlark::state
