#include "state/credential_locks.hpp"

namespace ledgerlark::state {

std::unique_lock<std::timed_mutex> CredentialLocks::lock(std::string_view provider_id) const {
    std::timed_mutex* provider_lock = nullptr;
    {
        std::unique_lock guard(mutex_);
        // The program is ending: a change that has not started waits for the end.
        never_.wait(guard, [this] { return !finishing_; });
        auto it = locks_.find(provider_id);
        if (it == locks_.end()) it = locks_.try_emplace(std::string(provider_id)).first;
        provider_lock = &it->second;
    }
    return std::unique_lock(*provider_lock);
}

bool CredentialLocks::finish_changes(std::chrono::steady_clock::time_point deadline) const {
    std::vector<std::timed_mutex*> running;
    {
        std::lock_guard guard(mutex_);
        finishing_ = true;
        for (auto& [id, provider_lock] : locks_) running.push_back(&provider_lock);
    }
    bool all = true;
    for (auto* provider_lock : running) {
        std::unique_lock held(*provider_lock, deadline);
        if (!held) {
            all = false;
            continue;
        }
        std::lock_guard guard(mutex_);
        finished_.push_back(std::move(held));
    }
    return all;
}

}  // namespace ledgerlark::state
