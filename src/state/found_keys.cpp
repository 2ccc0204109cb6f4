#include "state/found_keys.hpp"

namespace ledgerlark::state {

FoundKeys::SearchMark FoundKeys::search_begins() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void FoundKeys::saving(std::string_view provider_id, std::string key, SearchMark mark, KeySource source) {
    std::lock_guard lock(mutex_);
    auto last = last_change_.find(provider_id);
    const bool user_changed = last != last_change_.end() && last->second > mark;
    entries_.insert_or_assign(std::string(provider_id),
                              Entry{std::move(key), std::move(source), Save::pending, std::nullopt, user_changed});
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
    last_change_.insert_or_assign(std::string(provider_id), ++changes_);
    auto it = entries_.find(provider_id);
    if (it != entries_.end()) it->second.changed_by_user = true;
}

bool FoundKeys::changed_since(std::string_view provider_id, SearchMark mark) const {
    std::lock_guard lock(mutex_);
    auto last = last_change_.find(provider_id);
    return last != last_change_.end() && last->second > mark;
}

const FoundKeys::Entry* FoundKeys::speaking(std::string_view provider_id) const {
    auto it = entries_.find(provider_id);
    if (it == entries_.end() || it->second.changed_by_user) return nullptr;
    return &it->second;
}

std::optional<std::string> FoundKeys::current(std::string key, const KeySource& source) {
    if (source) return source();
    return key;
}

std::optional<FoundKeys::InUse> FoundKeys::in_use(std::string_view provider_id) const {
    std::string key;
    KeySource source;
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        const Entry* e = speaking(provider_id);
        if (!e) return std::nullopt;
        key = e->key;
        source = e->source;
        error = e->error;
    }
    return InUse{current(std::move(key), source), std::move(error)};
}

std::optional<std::string> FoundKeys::key_in_use(std::string_view provider_id) const {
    auto use = in_use(provider_id);
    if (!use) return std::nullopt;
    return std::move(use->key);
}

std::optional<std::string> FoundKeys::key(std::string_view provider_id) const {
    std::string key;
    KeySource source;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(provider_id);
        if (it == entries_.end()) return std::nullopt;
        key = it->second.key;
        source = it->second.source;
    }
    return current(std::move(key), source);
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
