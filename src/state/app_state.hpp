#pragma once
// The one shared application state: the database pool, the provider registry and
// the latest credential-search result. Built once at start-up; command bodies and
// the scheduler read it from any thread.
#include <memory>
#include <mutex>
#include <string>

#include "auto_detect/detected_credentials.hpp"
#include "db/pool.hpp"
#include "state/change_signal.hpp"
#include "state/credential_locks.hpp"
#include "state/fetch_failures.hpp"
#include "state/found_keys.hpp"
#include "state/refresh_flights.hpp"
#include "platform/secret/secret_store.hpp"
#include "providers/registry.hpp"

namespace ledgerlark::state {

using auto_detect::DetectedCredentials;

// The credential-search result behind the program's only lock of its own. The lock
// is held only to replace or copy the whole map. If a copy or replacement ever
// fails while the lock is held, the guard counts as broken: writers then skip their
// write and readers get an empty map.
class DetectedCredentialsGuard {
public:
    // Replaces the whole map; false (nothing written) when the guard is broken.
    bool replace(DetectedCredentials results);
    // A copy of the whole map; empty when the guard is broken.
    DetectedCredentials copy() const;
    bool broken() const;
    // Marks the guard broken, as a failed holder would; for tests.
    void mark_broken_for_test();

private:
    mutable std::mutex mutex_;
    DetectedCredentials results_;
    mutable bool broken_ = false;
};

struct AppState {
    AppState(db::DbPool pool, std::shared_ptr<const providers::ProviderRegistry> providers,
             std::shared_ptr<const platform::secret::SecretStore> secret_store)
        : db(std::move(pool)), registry(std::move(providers)), secrets(std::move(secret_store)) {}

    db::DbPool db;
    std::shared_ptr<const providers::ProviderRegistry> registry;
    DetectedCredentialsGuard auto_detect_results;
    // The per-user secret store that holds the credential texts (a process-wide
    // service on the desktop, handed in so tests can use a private one).
    std::shared_ptr<const platform::secret::SecretStore> secrets;
    // The failure of each provider's last fetch, until its next good one. Written
    // by refreshes, which otherwise see the state read-only; it locks itself.
    mutable FetchFailures fetch_failures;
    // The refreshes running now, one per provider; the same provider's callers
    // wait for the running one.
    mutable RefreshFlights refresh_flights;
    // Changes of one provider's credential run one at a time under its lock.
    CredentialLocks credential_locks;
    // The keys found on the machine being saved, and their saves' outcomes. The
    // refreshes read them; the start-up saves and the credential commands write.
    mutable FoundKeys found_keys;
    // Told when the refresh interval setting is written, so the scheduler's wait
    // under way follows the new value at once.
    mutable ChangeSignal poll_interval_changed;
};

}  // namespace ledgerlark::state
