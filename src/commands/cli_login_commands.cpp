#include "commands/cli_login_commands.hpp"

#include "auto_detect/credential_search.hpp"
#include "commands/billing_commands.hpp"
#include "commands/cli_login.hpp"
#include "commands/command_reader.hpp"
#include "db/credentials.hpp"
#include "machine/claude_code_home.hpp"
#include "machine/codex_detect.hpp"
#include "platform/opener/opener.hpp"
#include "providers/provider_ids.hpp"
#include "providers/service_urls.hpp"
#include "scheduler/refresh.hpp"

namespace ledgerlark::commands {

namespace {

constexpr std::string_view kRunCliLogin = "run_cli_login";

// What the login body needs, from the state and the handle. Everything is held by
// shared pointer: the watcher keeps these for minutes after the call answered.
CliLoginDeps login_deps(const StatePtr& st, const state::AppHandle& app) {
    auto env = app.env;
    auto runtime = app.runtime;
    auto home = search_home(app);
    return CliLoginDeps{
        .env = env,
        .run_blocking = [runtime](std::function<void()> job) { return runtime->spawn_blocking(std::move(job)).await(); },
        .spawn_task = [runtime](std::function<void()> task) { runtime->spawn_detached(std::move(task)); },
        .start_reader = [runtime](std::function<void()> job) { (void)runtime->spawn_blocking(std::move(job)); },
        .stop = runtime->stop_token(),
        .steady_now = [runtime] { return runtime->sleeper().now(); },
        .sleep = [runtime](std::chrono::milliseconds d) { runtime->sleep_for(d); },
        .codex_mode = [env]() -> std::optional<machine::CodexAuthMode> {
            auto d = machine::detect_codex_credential(*env);
            return d ? std::optional(d->auth_mode) : std::nullopt;
        },
        .claude_token_present = [env] { return machine::read_claude_oauth_token(*env).has_value(); },
        .stored_codex_credential = [st] { return db::load_credential(st->db, *st->secrets, providers::ids::kCodex); },
        .detect_openai_key = [env, home] { return auto_detect::auto_detect_provider(providers::ids::kOpenai, *env, home); },
        .refresh_provider =
            [st, app](std::string_view id) {
                scheduler::refresh_one_provider(app, *st, id, scheduler::Emit::yes);
            },
        .emit = [app](std::string_view event, const nlohmann::json& payload) {
            app.emit(std::string(event), payload);
        },
        .open_url = [env](std::string_view url) { return platform::opener::open_url(url, *env); },
        .openai_auth_site = app.urls->get(providers::ServiceKey::OpenaiAuth),
        .watch_limit = watch_limit_from(*env),
    };
}

}  // namespace

std::vector<CommandSpec> login_commands() {
    return {
        command(kRunCliLogin,
                reads(arg::kState, arg::Text{"action"}, arg::OptionalText{"apiKey"}, arg::OptionalBool{"force"}),
                [](const state::AppHandle& app, const StatePtr& st, std::string action,
                   std::optional<std::string> api_key, std::optional<bool> force) {
                    return run_cli_login({std::move(action), std::move(api_key), force}, login_deps(st, app));
                }),
    };
}

}  // namespace ledgerlark::commands
