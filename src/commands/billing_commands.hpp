#pragma once
// The dispatcher's entries for the provider data commands.
#include <optional>
#include <vector>

#include "commands/billing.hpp"
#include "lib/dispatcher.hpp"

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

// A record's JSON form (keys in field order) as a command's answer.
inline app::CommandResult json_answer(providers::Json value) {
    return app::CommandResult(std::in_place, std::move(value));
}

// fetch_all_providers, refresh_all_providers, refresh_provider.
std::vector<app::CommandSpec> billing_commands();

}  // namespace ledgerlark::commands
