#include "state/found_keys.hpp"

namespace ledgerlark::state {

void FoundKeys::saving(std::string_view provider_id, std::string key) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(provider_id), Entry{std::move(key)});
}

void FoundKeys::saved(std::string_view provider_id, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(provider_id);
    if (it == entries_.end()) return;
    it->second.save = error ? Save::failed : Save::saved;
    it->second.error = std::move(error);
}

void FoundKeys::changed_by_user(std::string_view provider_id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(provider_id);
    if (it != entries_.end()) it->second.changed_by_user = true;
}

const FoundKeys::Entry* FoundKeys::speaking(std::string_view provider_id) const {
    auto it = entries_.find(provider_id);
    if (it == entries_.end() || it->second.changed_by_user) return nullptr;
    return &it->second;
}

std::optional<std::string> FoundKeys::key_in_use(std::string_view provider_id) const {
    std::lock_guard lock(mutex_);
    if (const Entry* e = speaking(provider_id)) return e->key;
    return std::nullopt;
}

std::optional<std::string> FoundKeys::key(std::string_view provider_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(provider_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.key;
}

bool FoundKeys::save_pending(std::string_view provider_id) const {
    std::lock_guard lock(mutex_);
    const Entry* e = speaking(provider_id);
    return e && e->save == Save::pending;
}

std::optional<std::string> FoundKeys::save_error(std::string_view provider_id) const {
    std::lock_guard lock(mutex_);
    if (const Entry* e = speaking(provider_id)) return e->error;
    return std::nullopt;
}

}  // namespace ledgerlark::state
