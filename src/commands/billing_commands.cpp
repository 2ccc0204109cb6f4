#include "commands/billing_commands.hpp"

#include "commands/command_reader.hpp"
#include "credential_status/credential_status.hpp"
#include "scheduler/refresh.hpp"

namespace ledgerlark::commands {

namespace {

constexpr std::string_view kFetchAll = "fetch_all_providers";
constexpr std::string_view kRefreshAll = "refresh_all_providers";
constexpr std::string_view kRefreshOne = "refresh_provider";
constexpr std::string_view kProviderIdKey = "providerId";

}  // namespace

providers::CredentialStatus credential_status_of(const state::AppState& state, const state::AppHandle& app,
                                                 std::string_view provider_id) {
    std::optional<credential_status::FoundInUse> found;
    auto in_use = state.found_keys.in_use(provider_id);
    if (in_use) found = credential_status::FoundInUse{std::move(in_use->key), in_use->save_error.has_value()};
    auto status = credential_status::build_credential_status(state.db, *state.secrets, provider_id, *app.env,
                                                             search_home(app), found);
    if (in_use) status.save_error = std::move(in_use->save_error);
    return status;
}

ProviderDataSources live_sources(const state::AppState& state, const state::AppHandle& app) {
    // The state and handle outlive every command that uses these functions.
    const platform::Environment* env = app.env.get();
    return ProviderDataSources{
        .credential_status = [st = &state, handle = &app](std::string_view id) { return credential_status_of(*st, *handle, id); },
        .detect_codex = [env] { return machine::detect_codex_credential(*env); },
        .codex_pages = codex_billing_pages(*app.urls),
        .clock = app.clock,
        .last_failure =
            [failures = &state.fetch_failures](std::string_view id) -> std::optional<std::string> {
            if (auto f = failures->find(id)) return std::move(f->error);
            return std::nullopt;
        },
    };
}

std::vector<CommandSpec> billing_commands() {
    return {
        command(kFetchAll, reads(arg::kState),
                [](const state::AppHandle& app, const StatePtr& st) {
                    return collect_provider_data(st->db, live_sources(*st, app));
                }),
        command(kRefreshAll, reads(arg::kState),
                [](const state::AppHandle& app, const StatePtr& st) {
                    return refresh_all_providers(st->db, live_sources(*st, app), [&] {
                        scheduler::refresh_cycle(app, *st);
                    });
                }),
        command(kRefreshOne, reads(arg::kState, arg::Text{kProviderIdKey}),
                [](const state::AppHandle& app, const StatePtr& st, const std::string& id) {
                    return refresh_provider(st->db, live_sources(*st, app), id, [&](std::string_view pid) {
                        scheduler::refresh_one_provider(app, *st, pid, scheduler::Emit::yes);
                    });
                }),
    };
}

}  // namespace ledgerlark::commands
