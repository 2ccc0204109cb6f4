#include "state/app_state.hpp"

namespace ledgerlark::state {

bool DetectedCredentialsGuard::replace(DetectedCredentials results) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    // Swapping cannot throw, so the lock is never left with a half-written map;
    // the old map is released after the lock.
    results_.swap(results);
    return true;
}

DetectedCredentials DetectedCredentialsGuard::copy() const {
    std::lock_guard lock(mutex_);
    if (broken_) return {};
    try {
        return results_;
    } catch (...) {
        broken_ = true;
        return {};
    }
}

bool DetectedCredentialsGuard::broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
}

void DetectedCredentialsGuard::mark_broken_for_test() {
    std::lock_guard lock(mutex_);
    broken_ = true;
}

}  // namespace ledgerlark::state
