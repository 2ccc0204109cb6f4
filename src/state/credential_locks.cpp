#include "state/credential_locks.hpp"

namespace ledgerlark::state {

std::unique_lock<std::mutex> CredentialLocks::lock(std::string_view provider_id) const {
    std::mutex* provider_lock = nullptr;
    {
        std::lock_guard guard(mutex_);
        auto it = locks_.find(provider_id);
        if (it == locks_.end()) it = locks_.try_emplace(std::string(provider_id)).first;
        provider_lock = &it->second;
    }
    return std::unique_lock(*provider_lock);
}

}  // namespace ledgerlark::state
