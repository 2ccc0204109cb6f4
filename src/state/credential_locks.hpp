#pragma once
// One lock per provider id for the changes of its credential: a save, a delete
// or the save of a key found at start runs whole (Secret Service item and
// marker row) while holding it, so two changes of one provider never interleave
// and the row exists exactly when the Secret Service holds the key. Changes of
// different providers run side by side.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerlark::state {

class CredentialLocks {
public:
    // Blocks until no other change of this provider runs. Once the changes are
    // finished for the end (finish_changes), blocks for good: the change never
    // starts.
    [[nodiscard]] std::unique_lock<std::timed_mutex> lock(std::string_view provider_id) const;

    // For the program's end: lets every change under way finish (or undo itself)
    // and starts no new one. False when some change still ran at `deadline`.
    bool finish_changes(std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex mutex_;
    // Never erased: a map node, and so its mutex, stays where it is.
    mutable std::map<std::string, std::timed_mutex, std::less<>> locks_;
    mutable bool finishing_ = false;
    mutable std::condition_variable never_;
    mutable std::vector<std::unique_lock<std::timed_mutex>> finished_;  // held from the end on
};

}  // namespace ledgerlark::state
