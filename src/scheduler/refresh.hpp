#pragma once
// Refreshing stored figures: one provider (credential choice, fetch, local
// look-back totals, Codex set-up rows, billing and quota writes) and the whole
// cycle (every enabled provider in turn, then the alert rules, then one event).
// Neither fails towards its caller: problems are logged and the work goes on.
#include <optional>
#include <string>
#include <string_view>

#include "db/credentials.hpp"
#include "db/pool.hpp"
#include "providers/registry.hpp"
#include "state/app_handle.hpp"

namespace ledgerlark::scheduler {

inline constexpr std::string_view kLogTarget = "ledgerlark_lib::scheduler";
inline constexpr std::string_view kProviderDataUpdatedEvent = "provider-data-updated";

// The credential a refresh uses: the stored one, else a token from another tool's
// files (cursor, claude_code), else the empty text for the providers whose local
// totals are gathered without one. Nothing: skip the provider.
std::optional<std::string> resolve_refresh_credential(const state::AppHandle& app, const db::DbPool& pool,
                                                      const db::SecretStore& secrets, std::string_view provider_id);

// Whether the Codex CLI is set up on this machine, in any sign-in mode.
bool codex_configured(const platform::Environment& env);

// Runs on the caller's thread. With `emit`, `provider-data-updated` follows the
// writes (not when the provider was skipped).
void refresh_one_provider(const state::AppHandle& app, const db::DbPool& pool,
                          const providers::ProviderRegistry& registry, const db::SecretStore& secrets,
                          std::string_view provider_id, bool emit);

// Every enabled provider one after another, then evaluate_alerts, then one
// `provider-data-updated` and INFO "Provider refresh complete".
void refresh_cycle(const state::AppHandle& app, const db::DbPool& pool, const providers::ProviderRegistry& registry,
                   const db::SecretStore& secrets);

}  // namespace ledgerlark::scheduler
