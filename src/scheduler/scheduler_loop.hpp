#pragma once
// The application's one background activity: at start it reports which credential
// variables are set, runs the credential search, keeps the finds, stores them
// beside it and tells the pages; then it refreshes every provider 3 s later and
// from then on every period (`poll_interval_minutes`, 15 minutes by default).
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "auto_detect/credential_search.hpp"
#include "platform/core/env.hpp"
#include "state/app_handle.hpp"
#include "state/app_state.hpp"

namespace ledgerlark::scheduler {

// The variables the start-up report names, in its order.
inline constexpr std::array<std::string_view, 5> kStartupEnvVars = {
    "OPENAI_API_KEY", "CLOUDFLARE_API_TOKEN", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "HOME"};
inline constexpr std::chrono::seconds kStartupRefreshDelay{3};
inline constexpr std::chrono::seconds kDefaultRefreshInterval{900};
// The waits of the re-emission task, one after another (emits at about +1, +4,
// +9 and +19 s), for pages that were not listening yet at the first emission.
inline constexpr std::array<std::chrono::seconds, 4> kAutoDetectReemitDelays = {
    std::chrono::seconds(1), std::chrono::seconds(3), std::chrono::seconds(5), std::chrono::seconds(10)};

// The credential search run at start (the machine-wide search in the program;
// tests pass their own).
using CredentialSearch = std::function<auto_detect::Finds()>;

// INFO "startup env: <name> = SET" or "... = NOT SET" per variable; never a value.
void log_startup_env(const platform::Environment& env);

// Runs the search, replaces AppState's map and keeps every find in its found
// keys (the refreshes use them at once; a find in a tool's own files with its
// source, read again when they change, under the handle's environment and home
// folder; a provider whose key the user changed since the start began keeps
// the user's), then (with at least one find) emits
// `auto-detect-results` and starts the saves of the finds and the re-emission
// task beside the caller (inline without a runtime).
void auto_save_detected_credentials(const state::AppHandle& app, const std::shared_ptr<state::AppState>& state,
                                    const CredentialSearch& search);

// Saves each find to the Secret Service under its provider's credential lock,
// unless the user changed that credential since; each outcome goes to the found
// keys, each failure to one WARN line.
void save_found_keys(state::AppState& state, const state::DetectedCredentials& found);

// Emits the presence map of `found` once per delay of kAutoDetectReemitDelays;
// ends early when the runtime stops.
void reemit_auto_detect_results(state::AppHandle app, state::DetectedCredentials found);

// Start-up steps, the first cycle, then a cycle per period. A write of the
// interval setting (told through the state's poll_interval_changed) ends the
// wait under way: a new period then counts from the write. Returns only when the
// runtime stops.
void scheduler_loop(state::AppHandle app, std::shared_ptr<state::AppState> state, CredentialSearch search);

// Starts scheduler_loop as a detached task on the handle's runtime.
void start_scheduler(const state::AppHandle& app, std::shared_ptr<state::AppState> state, CredentialSearch search);

}  // namespace ledgerlark::scheduler
