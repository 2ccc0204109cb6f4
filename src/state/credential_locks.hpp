#pragma once
// One lock per provider id for the changes of its credential: a save, a delete
// or the save of a key found at start runs whole (Secret Service item and
// marker row) while holding it, so two changes of one provider never interleave
// and the row exists exactly when the Secret Service holds the key. Changes of
// different providers run side by side.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace ledgerlark::state {

class CredentialLocks {
public:
    // Blocks until no other change of this provider runs.
    [[nodiscard]] std::unique_lock<std::mutex> lock(std::string_view provider_id) const;

private:
    mutable std::mutex mutex_;
    // Never erased: a map node, and so its mutex, stays where it is.
    mutable std::map<std::string, std::mutex, std::less<>> locks_;
};

}  // namespace ledgerlark::state
