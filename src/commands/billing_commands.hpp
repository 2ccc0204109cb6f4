#pragma once
// The entries of the provider data commands.
#include <filesystem>
#include <optional>
#include <vector>

#include "commands/billing.hpp"
#include "commands/command_spec.hpp"

namespace ledgerlark::commands {

// The sources of the running program: the real credential status and Codex
// detection over the handle's environment and home folder, the configured site
// addresses and the handle's clock.
ProviderDataSources live_sources(const state::AppState& state, const state::AppHandle& app);

// The home folder the credential readers search (none when the handle has none).
inline std::optional<std::filesystem::path> search_home(const state::AppHandle& app) {
    if (app.home.empty()) return std::nullopt;
    return app.home;
}

// A provider's credential status in the running program: built from the store,
// the machine and the handle's home folder, with the failed save of the key
// found at start (`save_error`) from the state.
providers::CredentialStatus credential_status_of(const state::AppState& state, const state::AppHandle& app,
                                                 std::string_view provider_id);

// fetch_all_providers, refresh_all_providers, refresh_provider.
std::vector<CommandSpec> billing_commands();

}  // namespace ledgerlark::commands
