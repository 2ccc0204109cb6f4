#include "commands/credentials_commands.hpp"

#include "auto_detect/detect_results.hpp"
#include "commands/billing_commands.hpp"
#include "commands/credentials.hpp"
#include "credential_status/credential_status.hpp"

namespace ledgerlark::commands {

namespace {

constexpr std::string_view kSave = "save_credential";
constexpr std::string_view kDelete = "delete_credential";
constexpr std::string_view kHas = "has_credential";
constexpr std::string_view kStatus = "get_credential_status";
constexpr std::string_view kTest = "test_credential";
constexpr std::string_view kDetectOne = "auto_detect_credential";
constexpr std::string_view kDetectAll = "run_auto_detect_all";
constexpr std::string_view kProviderIdKey = "providerId";
constexpr std::string_view kCredentialKey = "credential";

app::CommandResult null_or_error(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return nullptr;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

providers::CredentialStatus status_of(const state::AppState& s, const state::AppHandle& app, std::string_view id) {
    return credential_status::build_credential_status(s.db, *s.secrets, id, *app.env, search_home(app));
}

// The arguments of the commands that name a provider, in their reading order:
// `providerId`, then `credential` when the command takes one, then the state.
struct ProviderArgs {
    std::string id;
    std::string credential;
    std::shared_ptr<state::AppState> state;
};

std::expected<ProviderArgs, std::string> read_provider_args(const app::CommandInvocation& call,
                                                            std::string_view command, bool with_credential) {
    ProviderArgs out;
    auto id = call.args.text(kProviderIdKey);
    if (!id) return std::unexpected(id.error());
    out.id = std::move(*id);
    if (with_credential) {
        auto credential = call.args.text(kCredentialKey);
        if (!credential) return std::unexpected(credential.error());
        out.credential = std::move(*credential);
    }
    auto st = app::require_state(call, command);
    if (!st) return std::unexpected(st.error());
    out.state = std::move(*st);
    return out;
}

// A command entry whose body gets its provider arguments already read.
template <class Body>
app::CommandSpec provider_command(std::string_view command, bool with_credential, Body body) {
    return {command, [command, with_credential, body](const app::CommandInvocation& call) -> app::CommandResult {
                auto args = read_provider_args(call, command, with_credential);
                if (!args) return std::unexpected(args.error());
                return body(*args, call.app);
            }};
}

}  // namespace

std::vector<app::CommandSpec> credential_commands() {
    return {
        provider_command(kSave, true,
                         [](const ProviderArgs& a, const state::AppHandle&) {
                             return null_or_error(save_credential(a.state->db, *a.state->secrets, a.id, a.credential));
                         }),
        provider_command(kDelete, false,
                         [](const ProviderArgs& a, const state::AppHandle&) {
                             return null_or_error(delete_credential(a.state->db, *a.state->secrets, a.id));
                         }),
        provider_command(kHas, false,
                         [](const ProviderArgs& a, const state::AppHandle& app) -> app::CommandResult {
                             return nlohmann::json(status_of(*a.state, app, a.id).configured);
                         }),
        provider_command(kStatus, false,
                         [](const ProviderArgs& a, const state::AppHandle& app) -> app::CommandResult {
                             return json_answer(status_of(*a.state, app, a.id));
                         }),
        provider_command(kTest, true,
                         [](const ProviderArgs& a, const state::AppHandle&) -> app::CommandResult {
                             return optional_text(test_credential(*a.state->registry, a.id, a.credential));
                         }),
        {kDetectOne,
         [](const app::CommandInvocation& call) -> app::CommandResult {
             auto id = call.args.text(kProviderIdKey);
             if (!id) return std::unexpected(id.error());
             auto masked = auto_detect_credential(
                 auto_detect::auto_detect_one_task(*call.app.runtime, *id, *call.app.env, search_home(call.app)), *id);
             if (!masked) return std::unexpected(std::move(masked.error()));
             return optional_text(*masked);
         }},
        {kDetectAll,
         [](const app::CommandInvocation& call) -> app::CommandResult {
             auto st = app::require_state(call, kDetectAll);
             if (!st) return std::unexpected(st.error());
             const state::AppHandle& app = call.app;
             auto search = app.runtime->spawn_blocking([env = app.env, home = search_home(app)] {
                 return auto_detect::auto_detect_all(*env, home);
             });
             auto summary = run_auto_detect_all(std::move(search), **st, [&app](const auto& finds) {
                 if (app.events) (void)auto_detect::emit_auto_detect_results(*app.events, finds);
             });
             if (!summary) return std::unexpected(std::move(summary.error()));
             return json_answer(*summary);
         }},
    };
}

}  // namespace ledgerlark::commands
