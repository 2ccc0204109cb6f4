#pragma once
// The `run_cli_login` command: connects codex or claude_code through the login of
// the command-line tool, and for the two browser logins leaves a watcher that
// refreshes the provider once the login shows up (or emits cli-login-timeout).
//
// Everything the command needs from the rest of the program comes in through
// CliLoginDeps, so the dispatcher wires it to the runtime, the data store, the
// registry and the event sink, and tests pass fakes. See README.md.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/cli_login_runners.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/env.hpp"
#include "providers/provider_ids.hpp"

namespace ledgerlark::commands {

inline constexpr std::string_view kActionCodexApiKey = "codex_api_key";
inline constexpr std::string_view kActionCodexDeviceAuth = "codex_device_auth";
inline constexpr std::string_view kActionClaudeOauth = "claude_oauth";
inline constexpr std::string_view kCodexProviderId = providers::ids::kCodex;
inline constexpr std::string_view kClaudeCodeProviderId = providers::ids::kClaudeCode;
inline constexpr std::string_view kCliLoginTimeoutEvent = "cli-login-timeout";
inline constexpr std::chrono::milliseconds kWatchPeriod{2'000};
inline constexpr std::chrono::milliseconds kWatchLimit{300'000};
// For tests only: the watcher's limit in whole seconds, 1 to 300, read from the
// program's environment; anything else keeps kWatchLimit. Pages cannot set it.
inline constexpr std::string_view kWatchLimitTestVariable = "LEDGERLARK_TEST_LOGIN_WATCH_SECONDS";

// kWatchLimit, or the shorter limit that kWatchLimitTestVariable asks for.
std::chrono::milliseconds watch_limit_from(const platform::Environment& env);

struct CliLoginArgs {
    std::string action;                  // `action`
    std::optional<std::string> api_key;  // `apiKey` (missing or null: none)
    std::optional<bool> force;           // `force` (missing or null: none)
};

struct CliLoginResult {
    bool ok = true;
    bool pending = false;  // a browser login goes on and a watcher runs
    std::string message;
    std::optional<std::string> device_code;
    // The started watcher's limit (pending answers only), so that the page waits as long.
    std::optional<std::chrono::milliseconds> watch_limit;
    bool operator==(const CliLoginResult&) const = default;
};

// {"ok", "pending", "message", "device_code"} in this order; device_code may be null.
// A pending answer adds "watch_limit_ms".
nlohmann::ordered_json to_json(const CliLoginResult& result);

struct CliLoginDeps {
    // PATH and HOME for locating the tools.
    std::shared_ptr<const platform::Environment> env;
    // Runs the job on the blocking pool and waits for it to end; the error is the
    // runtime's text when the job failed (it threw or was cancelled).
    std::function<std::expected<void, std::string>(std::function<void()>)> run_blocking;
    // Starts a task that nobody waits for (the watcher).
    std::function<void(std::function<void()>)> spawn_task;
    // Starts a device run's output reader on the blocking pool, nobody waiting;
    // `stop` ends the readers early (the runtime stopping).
    StartJob start_reader;
    std::stop_token stop;
    // The monotonic clock and a sleep on it, for the watcher's checks.
    std::function<platform::SteadyTime()> steady_now;
    Sleep sleep;
    // The Codex CLI's login mode (detect_codex_credential), read afresh each call.
    CodexModeProbe codex_mode;
    // Whether Claude Code's OAuth token can be read (read_claude_oauth_token).
    std::function<bool()> claude_token_present;
    // The credential stored for codex (load_credential; a database failure is none).
    std::function<std::optional<std::string>()> stored_codex_credential;
    // The OpenAI key the credential search finds (auto_detect_provider for OpenAI).
    std::function<std::optional<std::string>()> detect_openai_key;
    // refresh_one_provider with the event, run to its end; outcome not examined.
    std::function<void(std::string_view provider_id)> refresh_provider;
    // Sends an event to every web view; failures are the sink's own business.
    std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
    // The shell's address opener and the authentication site (OPENAI_AUTH).
    UrlOpener open_url;
    std::string openai_auth_site;

    std::chrono::milliseconds device_read_limit = kDeviceReadLimit;
    std::chrono::milliseconds watch_period = kWatchPeriod;
    std::chrono::milliseconds watch_limit = kWatchLimit;
};

// The command body, after the dispatcher has read the arguments. Errors are the
// texts the page receives as a rejected call.
std::expected<CliLoginResult, std::string> run_cli_login(const CliLoginArgs& args, const CliLoginDeps& deps);

// Whether the plan login of the action is present (false for other actions).
bool is_cli_logged_in(std::string_view action, const CliLoginDeps& deps);

// Checks at once and then every watch_period until watch_limit has passed on the
// monotonic clock; true when the login was seen in time. Blocks its thread.
bool wait_for_cli_login(std::string_view action, const CliLoginDeps& deps);

// Starts the watcher task (it keeps its own copy of `deps`): refreshes the
// provider when the login shows up, else emits cli-login-timeout with the
// provider id. Returns at once.
void watch_cli_login(const CliLoginDeps& deps, std::string action, std::string provider_id);

}  // namespace ledgerlark::commands
