#pragma once
// Refreshing stored figures: one provider (credential choice, fetch, local
// look-back totals, Codex set-up rows, billing and quota writes) and the whole
// cycle (every enabled provider in turn, then the alert rules, then one event).
// Neither fails towards its caller: problems are logged and the work goes on.
#include <string>
#include <string_view>

#include "db/credentials.hpp"
#include "db/pool.hpp"
#include "providers/registry.hpp"
#include "state/app_handle.hpp"

namespace ledgerlark::scheduler {

inline constexpr std::string_view kLogTarget = "ledgerlark_lib::scheduler";
inline constexpr std::string_view kProviderDataUpdatedEvent = "provider-data-updated";

// Runs on the caller's thread. The client plans the refresh (its credential
// choice and the rows its local files add; nothing: skip). With `emit`, `provider-data-updated` follows the
// writes (not when the provider was skipped).
void refresh_one_provider(const state::AppHandle& app, const db::DbPool& pool,
                          const providers::ProviderRegistry& registry, const db::SecretStore& secrets,
                          std::string_view provider_id, bool emit);

// Every enabled provider one after another, then evaluate_alerts, then one
// `provider-data-updated` and INFO "Provider refresh complete".
void refresh_cycle(const state::AppHandle& app, const db::DbPool& pool, const providers::ProviderRegistry& registry,
                   const db::SecretStore& secrets);

}  // namespace ledgerlark::scheduler
