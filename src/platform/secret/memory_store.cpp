/*
 * Keeps secrets in a std::map behind one mutex, keyed by account with transparent lookup, so
 * string_view keys need no copy. While fail_with has a message set, store, load and remove return
 * that message without touching the map. erase, peek and size ignore that switch and read or
 * change the items directly.
 */
#include "platform/secret/memory_store.hpp"

namespace ledgerlark::platform::secret {

std::expected<void, std::string> MemorySecretStore::store(std::string_view account, std::string_view secret) const {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    // Replaces an existing secret, as the store-or-replace contract requires.
    items_.insert_or_assign(std::string(account), std::string(secret));
    return {};
}

std::expected<std::optional<std::string>, std::string> MemorySecretStore::load(std::string_view account) const {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    auto it = items_.find(account);
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemorySecretStore::remove(std::string_view account) const {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    // A missing account is no error, as remove's contract requires.
    if (auto it = items_.find(account); it != items_.end()) items_.erase(it);
    return {};
}

void MemorySecretStore::fail_with(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

void MemorySecretStore::erase(std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(account); it != items_.end()) items_.erase(it);
}

std::optional<std::string> MemorySecretStore::peek(std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemorySecretStore::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace ledgerlark::platform::secret
