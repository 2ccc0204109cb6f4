#include "commands/billing_commands.hpp"

#include "credential_status/credential_status.hpp"
#include "scheduler/refresh.hpp"

namespace ledgerlark::commands {

namespace {

constexpr std::string_view kFetchAll = "fetch_all_providers";
constexpr std::string_view kRefreshAll = "refresh_all_providers";
constexpr std::string_view kRefreshOne = "refresh_provider";

app::CommandResult list_answer(std::expected<std::vector<providers::ProviderData>, std::string> list) {
    if (!list) return std::unexpected(std::move(list.error()));
    return json_answer(to_json(*list));
}

}  // namespace

ProviderDataSources live_sources(const state::AppState& state, const state::AppHandle& app) {
    // The state and handle outlive every command that uses these functions.
    const db::DbPool* pool = &state.db;
    const platform::secret::SecretStore* secrets = state.secrets.get();
    const platform::Environment* env = app.env.get();
    auto home = search_home(app);
    return ProviderDataSources{
        .credential_status =
            [pool, secrets, env, home](std::string_view id) {
                return credential_status::build_credential_status(*pool, *secrets, id, *env, home);
            },
        .detect_codex = [env] { return machine::detect_codex_credential(*env); },
        .codex_pages = codex_billing_pages(providers::ServiceUrls(*env)),
        .clock = app.clock,
    };
}

std::vector<app::CommandSpec> billing_commands() {
    return {
        {kFetchAll,
         [](const app::CommandInvocation& call) -> app::CommandResult {
             auto st = app::require_state(call, kFetchAll);
             if (!st) return std::unexpected(st.error());
             return list_answer(collect_provider_data((*st)->db, live_sources(**st, call.app)));
         }},
        {kRefreshAll,
         [](const app::CommandInvocation& call) -> app::CommandResult {
             auto st = app::require_state(call, kRefreshAll);
             if (!st) return std::unexpected(st.error());
             const state::AppState& s = **st;
             return list_answer(refresh_all_providers(s.db, live_sources(s, call.app), [&] {
                 scheduler::refresh_cycle(call.app, s.db, *s.registry, *s.secrets);
             }));
         }},
        {kRefreshOne,
         [](const app::CommandInvocation& call) -> app::CommandResult {
             auto st = app::require_state(call, kRefreshOne);
             if (!st) return std::unexpected(st.error());
             auto id = call.args.text("providerId");
             if (!id) return std::unexpected(id.error());
             const state::AppState& s = **st;
             auto data = refresh_provider(s.db, live_sources(s, call.app), *id, [&](std::string_view pid) {
                 scheduler::refresh_one_provider(call.app, s.db, *s.registry, *s.secrets, pid, true);
             });
             if (!data) return std::unexpected(std::move(data.error()));
             return json_answer(*data);
         }},
    };
}

}  // namespace ledgerlark::commands
