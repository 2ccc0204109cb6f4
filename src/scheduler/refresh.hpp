#pragma once
// Refreshing stored figures: one provider (credential choice, fetch, local
// look-back totals, Codex set-up rows, billing and quota writes) and the whole
// cycle (every enabled provider in turn, then the alert rules, then one event).
// Neither fails towards its caller: problems are logged and the work goes on.
#include <string>
#include <string_view>

#include "state/app_handle.hpp"
#include "state/app_state.hpp"

namespace ledgerlark::scheduler {

inline constexpr std::string_view kLogTarget = "ledgerlark_lib::scheduler";
inline constexpr std::string_view kProviderDataUpdatedEvent = "provider-data-updated";

// Whether a single refresh tells the pages itself (a cycle tells them once at its end).
enum class Emit { no, yes };

// Runs on the caller's thread, over the state's store, registry and secrets. The
// client plans the refresh (its credential choice and the rows its local files
// add; nothing: skip). With Emit::yes, `provider-data-updated` follows the writes
// (not when the provider was skipped).
void refresh_one_provider(const state::AppHandle& app, const state::AppState& state, std::string_view provider_id,
                          Emit emit);

// Every enabled provider one after another, then evaluate_alerts, then one
// `provider-data-updated` and INFO "Provider refresh complete".
void refresh_cycle(const state::AppHandle& app, const state::AppState& state);

}  // namespace ledgerlark::scheduler
