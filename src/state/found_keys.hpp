#pragma once
// The keys found on the machine that the program saves to the Secret Service,
// and how each save went. Until the user changes a provider's credential, its
// refreshes use the found key as it is: while the save is under way (so the
// first refresh never waits for the keyring, or a prompt it opens), after it
// (the saved key is the same), and when it failed (the key is used all the same).
//
// A change the user made after a search began outranks that search's find: the
// find is kept (for use when nothing is saved) but never speaks for the
// provider and is never saved over the user's key.
//
// A key found in a coding tool's own files comes with its source, which reads
// it from those files again: the tool renews its login there, and the key in
// use is always what the files hold now.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerlark::state {

class FoundKeys {
public:
    // The point in the run at which a search began, as counted by the user's changes.
    using SearchMark = std::uint64_t;
    // The start-up search began with the run: every change the user makes outranks it.
    static constexpr SearchMark kRunStart = 0;
    // The key as its tool's files hold it now; nothing when they hold none any more.
    using KeySource = std::function<std::optional<std::string>()>;

    // The key the refreshes use while a found key speaks for its provider.
    struct InUse {
        std::optional<std::string> key;  // nothing: the tool's files hold no key now
        std::optional<std::string> save_error;
    };

    // A mark for a search about to begin.
    SearchMark search_begins() const;
    // A key found by a search that began at `mark`, about to be saved; replaces
    // what was kept for the provider. It speaks for the provider unless the
    // user changed that provider's key since `mark`.
    void saving(std::string_view provider_id, std::string key, SearchMark mark = kRunStart, KeySource source = {});
    // The save's outcome: nothing when it was saved, else the failure's text.
    void saved(std::string_view provider_id, std::optional<std::string> error);
    // The user saved or deleted the provider's credential: the stored one now
    // comes first, and a pending save of a found key is not wanted any more.
    void changed_by_user(std::string_view provider_id);
    // Whether the user changed the provider's credential since `mark`.
    bool changed_since(std::string_view provider_id, SearchMark mark) const;

    // The found key while it speaks for the provider (no change by the user since).
    std::optional<InUse> in_use(std::string_view provider_id) const;
    std::optional<std::string> key_in_use(std::string_view provider_id) const;
    // The found key, whatever the user did since (used when nothing is saved).
    std::optional<std::string> key(std::string_view provider_id) const;
    // Whether a save of the found key is still wanted (pending, no change by the user).
    bool save_pending(std::string_view provider_id) const;
    // The text of the failed save of the provider's found key, while it speaks for it.
    std::optional<std::string> save_error(std::string_view provider_id) const;

private:
    enum class Save { pending, saved, failed };
    struct Entry {
        std::string key;
        KeySource source;
        Save save = Save::pending;
        std::optional<std::string> error;
        bool changed_by_user = false;
    };
    const Entry* speaking(std::string_view provider_id) const;
    // The entry's key as it is now: read from its source outside the lock.
    static std::optional<std::string> current(std::string key, const KeySource& source);

    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    // The number of changes the user made, and the number of each provider's last.
    SearchMark changes_ = kRunStart;
    std::map<std::string, SearchMark, std::less<>> last_change_;
};

}  // namespace ledgerlark::state
