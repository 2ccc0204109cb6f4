#include "lib/command_table.hpp"

#include "auto_detect/credential_search.hpp"
#include "commands/alerts.hpp"
#include "commands/billing_commands.hpp"
#include "commands/cli_login.hpp"
#include "commands/credentials_commands.hpp"
#include "commands/debug_commands.hpp"
#include "commands/export.hpp"
#include "commands/settings.hpp"
#include "commands/subscriptions.hpp"
#include "db/credentials.hpp"
#include "platform/autostart/autostart.hpp"
#include "platform/opener/opener.hpp"
#include "machine/claude_code_home.hpp"
#include "machine/codex_detect.hpp"
#include "providers/service_urls.hpp"
#include "scheduler/refresh.hpp"

namespace ledgerlark::app {
namespace {

using json = nlohmann::ordered_json;

// Answers a body's value, or passes its failure text on.
template <class T, class ToJson>
CommandResult answer(std::expected<T, std::string> result, ToJson to_json_value) {
    if (!result) return std::unexpected(std::move(result.error()));
    return to_json_value(*result);
}

CommandResult answer_null(std::expected<void, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return json(nullptr);
}

template <class T>
json list_json(const std::vector<T>& items) {
    json out = json::array();
    for (const auto& item : items) out.push_back(json(commands::to_json(item)));
    return out;
}

std::vector<CommandSpec> settings_commands() {
    return {
        {"get_settings",
         [](const CommandInvocation& call) -> CommandResult {
             auto st = require_state(call, "get_settings");
             if (!st) return std::unexpected(st.error());
             const auto autostart = platform::autostart::Autostart::for_process(*call.app.env);
             return json(commands::to_json(commands::get_settings((*st)->db, autostart)));
         }},
        {"save_settings",
         [](const CommandInvocation& call) -> CommandResult {
             auto settings = call.args.value("settings");
             if (!settings) return std::unexpected(settings.error());
             auto st = require_state(call, "save_settings");
             if (!st) return std::unexpected(st.error());
             const auto autostart = platform::autostart::Autostart::for_process(*call.app.env);
             return answer_null(commands::save_settings(*settings, (*st)->db, autostart));
         }},
    };
}

std::vector<CommandSpec> alert_commands() {
    return {
        {"get_active_alerts",
         [](const CommandInvocation& call) -> CommandResult {
             auto st = require_state(call, "get_active_alerts");
             if (!st) return std::unexpected(st.error());
             return answer(commands::get_active_alerts((*st)->db), [](const auto& v) { return list_json(v); });
         }},
        {"dismiss_alert",
         [](const CommandInvocation& call) -> CommandResult {
             auto id = call.args.integer("alertId");
             if (!id) return std::unexpected(id.error());
             auto st = require_state(call, "dismiss_alert");
             if (!st) return std::unexpected(st.error());
             return answer_null(commands::dismiss_alert((*st)->db, *id));
         }},
        {"get_alert_rules",
         [](const CommandInvocation& call) -> CommandResult {
             auto st = require_state(call, "get_alert_rules");
             if (!st) return std::unexpected(st.error());
             return answer(commands::get_alert_rules((*st)->db), [](const auto& v) { return list_json(v); });
         }},
        {"upsert_alert_rule",
         [](const CommandInvocation& call) -> CommandResult {
             auto raw = call.args.value("rule");
             if (!raw) return std::unexpected(raw.error());
             auto rule = commands::decode_alert_rule(*raw);
             if (!rule) return std::unexpected(call.args.invalid("rule", rule.error()));
             auto st = require_state(call, "upsert_alert_rule");
             if (!st) return std::unexpected(st.error());
             return answer(commands::upsert_alert_rule((*st)->db, *rule), [](int64_t id) { return json(id); });
         }},
        {"delete_alert_rule",
         [](const CommandInvocation& call) -> CommandResult {
             auto id = call.args.integer("ruleId");
             if (!id) return std::unexpected(id.error());
             auto st = require_state(call, "delete_alert_rule");
             if (!st) return std::unexpected(st.error());
             return answer_null(commands::delete_alert_rule((*st)->db, *id));
         }},
    };
}

std::vector<CommandSpec> subscription_commands() {
    return {
        {"get_custom_subscriptions",
         [](const CommandInvocation& call) -> CommandResult {
             auto st = require_state(call, "get_custom_subscriptions");
             if (!st) return std::unexpected(st.error());
             return answer(commands::get_custom_subscriptions((*st)->db), [](const auto& v) { return list_json(v); });
         }},
        {"add_custom_subscription",
         [](const CommandInvocation& call) -> CommandResult {
             auto name = call.args.text("name");
             if (!name) return std::unexpected(name.error());
             auto category = call.args.text("category");
             if (!category) return std::unexpected(category.error());
             auto cost = call.args.number("costMonthly");
             if (!cost) return std::unexpected(cost.error());
             auto url = call.args.text("billingUrl");
             if (!url) return std::unexpected(url.error());
             auto st = require_state(call, "add_custom_subscription");
             if (!st) return std::unexpected(st.error());
             return answer(commands::add_custom_subscription((*st)->db, {*name, *category, *cost, *url}),
                           [](int64_t id) { return json(id); });
         }},
        {"update_subscription_cost",
         [](const CommandInvocation& call) -> CommandResult {
             auto id = call.args.integer("id");
             if (!id) return std::unexpected(id.error());
             auto cost = call.args.number("costMonthly");
             if (!cost) return std::unexpected(cost.error());
             auto st = require_state(call, "update_subscription_cost");
             if (!st) return std::unexpected(st.error());
             return answer_null(commands::update_subscription_cost((*st)->db, *id, *cost));
         }},
        {"toggle_custom_subscription",
         [](const CommandInvocation& call) -> CommandResult {
             auto id = call.args.integer("id");
             if (!id) return std::unexpected(id.error());
             auto enabled = call.args.boolean("enabled");
             if (!enabled) return std::unexpected(enabled.error());
             auto st = require_state(call, "toggle_custom_subscription");
             if (!st) return std::unexpected(st.error());
             return answer_null(commands::toggle_custom_subscription((*st)->db, *id, *enabled));
         }},
        {"delete_custom_subscription",
         [](const CommandInvocation& call) -> CommandResult {
             auto id = call.args.integer("id");
             if (!id) return std::unexpected(id.error());
             auto st = require_state(call, "delete_custom_subscription");
             if (!st) return std::unexpected(st.error());
             return answer_null(commands::delete_custom_subscription((*st)->db, *id));
         }},
    };
}

std::vector<CommandSpec> export_commands() {
    return {
        {"export_history_csv",
         [](const CommandInvocation& call) -> CommandResult {
             auto days = call.args.u32("days");
             if (!days) return std::unexpected(days.error());
             auto st = require_state(call, "export_history_csv");
             if (!st) return std::unexpected(st.error());
             return answer(commands::export_history_csv((*st)->db, *days), [](const std::string& s) { return json(s); });
         }},
        {"export_monthly_csv",
         [](const CommandInvocation& call) -> CommandResult {
             auto st = require_state(call, "export_monthly_csv");
             if (!st) return std::unexpected(st.error());
             return answer(commands::export_monthly_csv((*st)->db), [](const std::string& s) { return json(s); });
         }},
    };
}

// What the login body needs, from the state and the handle. Everything is held by
// shared pointer: the watcher keeps these for minutes after the call answered.
commands::CliLoginDeps login_deps(const std::shared_ptr<state::AppState>& st, const state::AppHandle& app) {
    auto env = app.env;
    auto runtime = app.runtime;
    auto home = commands::search_home(app);
    return commands::CliLoginDeps{
        .env = env,
        .run_blocking = [runtime](std::function<void()> job) { return runtime->spawn_blocking(std::move(job)).await(); },
        .spawn_task = [runtime](std::function<void()> task) { runtime->spawn_detached(std::move(task)); },
        .steady_now = [runtime] { return runtime->sleeper().now(); },
        .sleep = [runtime](std::chrono::milliseconds d) { runtime->sleep_for(d); },
        .codex_mode = [env]() -> std::optional<machine::CodexAuthMode> {
            auto d = machine::detect_codex_credential(*env);
            return d ? std::optional(d->auth_mode) : std::nullopt;
        },
        .claude_token_present = [env] { return machine::read_claude_oauth_token(*env).has_value(); },
        .stored_codex_credential = [st] { return db::load_credential(st->db, *st->secrets, "codex"); },
        .detect_openai_key = [env, home] { return auto_detect::auto_detect_provider("openai", *env, home); },
        .refresh_provider =
            [st, app](std::string_view id) {
                scheduler::refresh_one_provider(app, st->db, *st->registry, *st->secrets, id, true);
            },
        .emit = [app](std::string_view event, const json& payload) { app.emit(std::string(event), payload); },
        .open_url = [env](std::string_view url) { return platform::opener::open_url(url, *env); },
        .openai_auth_site = providers::ServiceUrls(*env).get(providers::ServiceKey::OpenaiAuth),
    };
}

std::vector<CommandSpec> login_commands() {
    return {
        {"run_cli_login",
         [](const CommandInvocation& call) -> CommandResult {
             auto st = require_state(call, "run_cli_login");
             if (!st) return std::unexpected(st.error());
             auto action = call.args.text("action");
             if (!action) return std::unexpected(action.error());
             auto api_key = call.args.optional_text("apiKey");
             if (!api_key) return std::unexpected(api_key.error());
             auto force = call.args.optional_bool("force");
             if (!force) return std::unexpected(force.error());
             auto result = commands::run_cli_login({*action, *api_key, *force}, login_deps(*st, call.app));
             if (!result) return std::unexpected(std::move(result.error()));
             return json(commands::to_json(*result));
         }},
    };
}

}  // namespace

std::vector<CommandSpec> command_table() {
    std::vector<CommandSpec> table;
    for (auto family : {commands::billing_commands(), commands::credential_commands(), commands::debug_commands(),
                        login_commands(), settings_commands(), alert_commands(), subscription_commands(),
                        export_commands()})
        for (auto& spec : family) table.push_back(std::move(spec));
    return table;
}

}  // namespace ledgerlark::app
