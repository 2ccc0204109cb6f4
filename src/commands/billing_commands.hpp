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

// fetch_all_providers, refresh_all_providers, refresh_provider.
std::vector<CommandSpec> billing_commands();

}  // namespace ledgerlark::commands
