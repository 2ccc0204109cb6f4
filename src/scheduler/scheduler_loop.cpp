#include "scheduler/scheduler_loop.hpp"

#include <stop_token>

#include "auto_detect/detect_results.hpp"
#include "auto_detect/tool_file_key.hpp"
#include "db/credentials.hpp"
#include "platform/core/log.hpp"
#include "platform/core/utf8.hpp"
#include "scheduler/poll_interval.hpp"
#include "scheduler/refresh.hpp"

namespace ledgerlark::scheduler {
namespace {

constexpr std::string_view kSet = "SET";

const log::Logger& logger() { return log::get(kLogTarget); }

// The pages learn which providers have a find, never the credential.
void emit_auto_detect_results(const state::AppHandle& app, const state::DetectedCredentials& found) {
    (void)auto_detect::emit_auto_detect_results(*app.events, found);
}

}  // namespace

void log_startup_env(const platform::Environment& env) {
    const auto& log = logger();
    for (auto name : kStartupEnvVars) {
        const auto value = env.get(name);
        if (!value || value->empty() || !platform::is_valid_utf8(*value))
            log.info("startup env: {} = NOT SET", name);
        else
            log.info("startup env: {} = {}", name, kSet);
    }
}

void auto_save_detected_credentials(const state::AppHandle& app, const std::shared_ptr<state::AppState>& shared,
                                    const CredentialSearch& search) {
    const auto& log = logger();
    state::AppState& state = *shared;
    auto finds = search ? search() : auto_detect::Finds{};
    const state::DetectedCredentials& found = finds.credentials;
    // A broken guard keeps its old map; the finds are still used and stored.
    (void)state.auto_detect_results.replace(found);
    // Kept before the first refresh can look for them. A change the user made
    // while the search ran outranks its find.
    const auto home = app.home.empty() ? std::nullopt : std::optional(app.home);
    for (const auto& [id, credential] : found) {
        state::FoundKeys::KeySource source;
        if (finds.in_tool_files.contains(id)) source = auto_detect::tool_file_source(id, app.env, home);
        state.found_keys.saving(id, credential, state::FoundKeys::kRunStart, std::move(source));
    }
    log.info("auto-detect: stored {} found keys in AppState", found.size());
    if (found.empty()) return;
    emit_auto_detect_results(app, found);
    if (!app.runtime) {
        save_found_keys(state, found);
        return;
    }
    // The saves may wait long on the Secret Service (a keyring prompt, a service
    // that never answers); the refreshes go on beside them with the found keys.
    app.runtime->spawn_detached([shared, found] { save_found_keys(*shared, found); });
    app.runtime->spawn_detached([app, found]() mutable { reemit_auto_detect_results(std::move(app), std::move(found)); });
}

void save_found_keys(state::AppState& state, const state::DetectedCredentials& found) {
    const auto& log = logger();
    for (const auto& [id, credential] : found) {
        const auto held = state.credential_locks.lock(id);
        // The user saved or deleted a key since the start began: theirs stands.
        if (!state.found_keys.save_pending(id)) continue;
        auto stored = db::store_credential(state.db, *state.secrets, id, credential);
        if (stored) {
            log.info("auto-detect: auto-saved credential for {}", id);
            state.found_keys.saved(id, std::nullopt);
        } else {
            log.warn("Failed to auto-save detected credential for {}: {}", id, stored.error().message);
            state.found_keys.saved(id, std::move(stored.error().message));
        }
    }
}

void reemit_auto_detect_results(state::AppHandle app, state::DetectedCredentials found) {
    if (!app.runtime) return;
    for (auto delay : kAutoDetectReemitDelays) {
        if (!app.runtime->sleep_for(delay)) return;
        emit_auto_detect_results(app, found);
        logger().debug("auto-detect: re-emitted at +{}s", delay.count());
    }
}

void scheduler_loop(state::AppHandle app, std::shared_ptr<state::AppState> state, CredentialSearch search) {
    if (!app.runtime || !state) return;
    auto& runtime = *app.runtime;
    log_startup_env(*app.env);
    auto_save_detected_credentials(app, state, search);

    if (!runtime.sleep_for(kStartupRefreshDelay)) return;
    refresh_cycle(app, *state);

    auto timer = runtime.interval(kDefaultRefreshInterval);
    if (!timer) {
        logger().warn("Refresh timer could not start: {}", timer.error());
        return;
    }
    timer->tick();  // the first tick comes at once
    // A usable setting whose period differs from the timer's replaces the timer,
    // counted from now.
    auto follow_setting = [&] {
        auto minutes = read_poll_interval(state->db);
        if (!minutes) return;
        auto period = poll_period(*minutes);
        if (!period || *period == timer->period()) return;
        if (auto replaced = runtime.interval(*period)) {
            *timer = std::move(*replaced);
            timer->tick();
        }
    };
    const auto stop = runtime.stop_token();
    auto changed = state->poll_interval_changed.next();
    for (;;) {
        bool ticked = false;
        {
            // The wait ends at the tick, at the runtime's stop or when the
            // setting is written.
            std::stop_source wake;
            std::stop_callback on_stop(stop, [&wake] { wake.request_stop(); });
            std::stop_callback on_change(changed, [&wake] { wake.request_stop(); });
            ticked = timer->tick(wake.get_token());
        }
        if (stop.stop_requested()) return;
        changed = state->poll_interval_changed.next();  // before the read: a later write wakes the next wait
        follow_setting();
        // Woken by a change: the wait under way now follows the new period from
        // the change (or goes on as it was when the period is the same).
        if (!ticked) continue;
        refresh_cycle(app, *state);
    }
}

void start_scheduler(const state::AppHandle& app, std::shared_ptr<state::AppState> state, CredentialSearch search) {
    if (!app.runtime) return;
    app.runtime->spawn_detached([app, state = std::move(state), search = std::move(search)]() mutable {
        scheduler_loop(std::move(app), std::move(state), std::move(search));
    });
}

}  // namespace ledgerlark::scheduler
