#pragma once
// The keys found on the machine that the program saves to the Secret Service,
// and how each save went. Until the user changes a provider's credential, its
// refreshes use the found key as it is: while the save is under way (so the
// first refresh never waits for the keyring, or a prompt it opens), after it
// (the saved key is the same), and when it failed (the key is used all the same).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerlark::state {

class FoundKeys {
public:
    // A key about to be saved; replaces what was kept for the provider.
    void saving(std::string_view provider_id, std::string key);
    // The save's outcome: nothing when it was saved, else the failure's text.
    void saved(std::string_view provider_id, std::optional<std::string> error);
    // The user saved or deleted the provider's credential: the stored one now
    // comes first, and a pending save of the found key is not wanted any more.
    void changed_by_user(std::string_view provider_id);

    // The found key while it speaks for the provider (no change by the user since).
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
        Save save = Save::pending;
        std::optional<std::string> error;
        bool changed_by_user = false;
    };
    const Entry* speaking(std::string_view provider_id) const;

    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace ledgerlark::state
