#include "commands/credentials_commands.hpp"

#include "auto_detect/detect_results.hpp"
#include "auto_detect/tool_file_key.hpp"
#include "commands/billing_commands.hpp"
#include "commands/command_reader.hpp"
#include "commands/credentials.hpp"
#include "scheduler/refresh.hpp"

namespace ledgerlark::commands {

namespace {

constexpr std::string_view kSave = "save_credential";
constexpr std::string_view kDelete = "delete_credential";
constexpr std::string_view kHas = "has_credential";
constexpr std::string_view kStatus = "get_credential_status";
constexpr std::string_view kTest = "test_credential";
constexpr std::string_view kDetectOne = "auto_detect_credential";
constexpr std::string_view kDetectAll = "run_auto_detect_all";
constexpr arg::Text kProviderId{"providerId"};
constexpr arg::Text kCredential{"credential"};

providers::CredentialStatus status_of(const state::AppState& s, const state::AppHandle& app, std::string_view id) {
    return credential_status_of(s, app, id);
}

}  // namespace

std::vector<CommandSpec> credential_commands() {
    return {
        command(kSave, reads(kProviderId, kCredential, arg::kState),
                [](const state::AppHandle&, const std::string& id, const std::string& credential, const StatePtr& st) {
                    return save_credential(*st, id, credential);
                }),
        // The cards of every window read the list again: without its key the
        // provider no longer counts as connected, and its figures are not current.
        command(kDelete, reads(kProviderId, arg::kState),
                [](const state::AppHandle& app, const std::string& id, const StatePtr& st) {
                    auto removed = delete_credential(*st, id);
                    if (removed) app.emit(std::string(scheduler::kProviderDataUpdatedEvent));
                    return removed;
                }),
        command(kHas, reads(kProviderId, arg::kState),
                [](const state::AppHandle& app, const std::string& id, const StatePtr& st) {
                    return status_of(*st, app, id).configured;
                }),
        command(kStatus, reads(kProviderId, arg::kState),
                [](const state::AppHandle& app, const std::string& id, const StatePtr& st) {
                    return status_of(*st, app, id);
                }),
        command(kTest, reads(kProviderId, kCredential, arg::kState),
                [](const state::AppHandle&, const std::string& id, const std::string& credential, const StatePtr& st) {
                    return test_credential(*st->registry, id, credential);
                }),
        command(kDetectOne, reads(kProviderId),
                [](const state::AppHandle& app, const std::string& id) {
                    return auto_detect_credential(
                        auto_detect::auto_detect_one_task(*app.runtime, id, *app.env, search_home(app)), id);
                }),
        command(kDetectAll, reads(arg::kState),
                [](const state::AppHandle& app, const StatePtr& st) {
                    const auto began = st->found_keys.search_begins();
                    auto search = app.runtime->spawn_blocking([env = app.env, home = search_home(app)] {
                        return auto_detect::auto_detect_all(*env, home);
                    });
                    return run_auto_detect_all(
                        std::move(search), began, *st,
                        [&app](const auto& finds) { (void)auto_detect::emit_auto_detect_results(*app.events, finds); },
                        [&app](std::string_view id) {
                            return auto_detect::tool_file_source(id, app.env, search_home(app));
                        });
                }),
    };
}

}  // namespace ledgerlark::commands
