#include "commands/cli_login.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

#include "commands/cli_login_text.hpp"

namespace ledgerlark::commands {
namespace {

constexpr std::string_view kUnknownAction = "Unknown login action: {}";
constexpr std::string_view kPlanModeGuard =
    "当前为套餐订阅登录。Codex CLI 同一时间只支持一种模式，切换 API Key 会覆盖当前套餐凭证。";
constexpr std::string_view kApiKeyModeGuard = "当前为 API Key 登录。切换套餐订阅会覆盖当前的 API Key 凭证。";
constexpr std::string_view kNoApiKey = "请先在下方添加 API Key，或设置 OPENAI_API_KEY 环境变量";
constexpr std::string_view kLoginTaskFailed = "Login task failed: {}";
constexpr std::string_view kJobGaveNoResult = "the job ended without a result";
constexpr std::string_view kApiKeyLoggedIn = "API Key 已登录";
constexpr std::string_view kPlanConnected = "套餐订阅已连接";
constexpr std::string_view kDeviceStarted = "已在浏览器打开授权页，请输入下方验证码。";
constexpr std::string_view kClaudeStarted = "已在浏览器打开 Claude 授权页，完成后将自动刷新。";

// Runs a job that gives a value on the blocking pool; the error is the runtime's
// text of a failed job.
template <class T, class Job>
std::expected<T, std::string> on_blocking_pool(const CliLoginDeps& deps, Job job) {
    std::optional<T> result;
    auto done = deps.run_blocking([&] { result.emplace(job()); });
    if (!done) return std::unexpected(done.error());
    if (!result) return std::unexpected(std::string(kJobGaveNoResult));
    return std::move(*result);
}

// A login runner's outcome as the command's: a failed job gets the prefix, a
// runner's own error text passes unchanged.
template <class T>
std::expected<T, std::string> login_outcome(std::expected<std::expected<T, std::string>, std::string> job) {
    if (!job) return std::unexpected(fmt::format(fmt::runtime(kLoginTaskFailed), job.error()));
    return std::move(*job);
}

std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::expected<std::optional<std::string>, std::string> choose_api_key(const CliLoginArgs& args,
                                                                     const CliLoginDeps& deps) {
    if (auto key = trimmed_nonempty(args.api_key)) return key;
    if (auto key = trimmed_nonempty(deps.stored_codex_credential())) return key;
    // The machine's key is used as the search found it, untrimmed.
    return on_blocking_pool<std::optional<std::string>>(deps, [&] { return deps.detect_openai_key(); });
}

std::expected<CliLoginResult, std::string> api_key_login(const CliLoginArgs& args, const CliLoginDeps& deps) {
    if (args.force != true && codex_uses_chatgpt(deps.codex_mode)) return std::unexpected(std::string(kPlanModeGuard));
    auto key = choose_api_key(args, deps);
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::unexpected(std::string(kNoApiKey));
    auto login = login_outcome(on_blocking_pool<std::expected<void, std::string>>(
        deps, [&] { return codex_api_key_login(**key, *deps.env, deps.codex_mode); }));
    if (!login) return std::unexpected(login.error());
    deps.refresh_provider(kCodexProviderId);
    return CliLoginResult{.pending = false, .message = std::string(kApiKeyLoggedIn)};
}

}  // namespace

nlohmann::ordered_json to_json(const CliLoginResult& result) {
    nlohmann::ordered_json j;
    j["ok"] = result.ok;
    j["pending"] = result.pending;
    j["message"] = result.message;
    j["device_code"] = result.device_code ? nlohmann::ordered_json(*result.device_code) : nlohmann::ordered_json();
    if (result.watch_limit) j["watch_limit_ms"] = result.watch_limit->count();
    return j;
}

std::chrono::milliseconds watch_limit_from(const platform::Environment& env) {
    const auto text = env.get(kWatchLimitTestVariable);
    if (!text) return kWatchLimit;
    long seconds = 0;
    const char* end = text->data() + text->size();
    const auto [at, ec] = std::from_chars(text->data(), end, seconds);
    const std::chrono::milliseconds limit = std::chrono::seconds(seconds);
    if (ec != std::errc() || at != end || seconds < 1 || limit > kWatchLimit) return kWatchLimit;
    return limit;
}

bool is_cli_logged_in(std::string_view action, const CliLoginDeps& deps) {
    if (action == kActionClaudeOauth) return deps.claude_token_present();
    if (action == kActionCodexDeviceAuth) return codex_uses_chatgpt(deps.codex_mode);
    return false;
}

bool wait_for_cli_login(std::string_view action, const CliLoginDeps& deps) {
    const auto start = deps.steady_now();
    while (deps.steady_now() - start < deps.watch_limit) {
        if (is_cli_logged_in(action, deps)) return true;
        deps.sleep(deps.watch_period);
    }
    return false;
}

void watch_cli_login(const CliLoginDeps& deps, std::string action, std::string provider_id) {
    deps.spawn_task([deps, action = std::move(action), provider_id = std::move(provider_id)] {
        bool seen = false;
        auto done = deps.run_blocking([&] { seen = wait_for_cli_login(action, deps); });
        if (done && seen) deps.refresh_provider(provider_id);
        else deps.emit(kCliLoginTimeoutEvent, nlohmann::json(provider_id));
    });
}

std::expected<CliLoginResult, std::string> run_cli_login(const CliLoginArgs& args, const CliLoginDeps& deps) {
    std::string_view provider_id;
    if (args.action == kActionCodexApiKey) return api_key_login(args, deps);
    if (args.action == kActionCodexDeviceAuth) provider_id = kCodexProviderId;
    else if (args.action == kActionClaudeOauth) provider_id = kClaudeCodeProviderId;
    else return std::unexpected(fmt::format(fmt::runtime(kUnknownAction), args.action));

    const bool device = args.action == kActionCodexDeviceAuth;
    if (device && args.force != true && codex_uses_api_key(deps.codex_mode))
        return std::unexpected(std::string(kApiKeyModeGuard));
    if (is_cli_logged_in(args.action, deps)) {
        deps.refresh_provider(provider_id);
        return CliLoginResult{.pending = false, .message = std::string(kPlanConnected)};
    }

    CliLoginResult started{.pending = true, .watch_limit = deps.watch_limit};
    if (device) {
        auto code = login_outcome(on_blocking_pool<std::expected<std::string, std::string>>(deps, [&] {
            const DeviceLoginContext context{
                .env = *deps.env,
                .open_device_page = [&] { return open_codex_device_page(deps.openai_auth_site, deps.open_url); },
                .start_reader = deps.start_reader,
                .stop = deps.stop,
                .read_limit = deps.device_read_limit};
            return codex_device_login(context);
        }));
        if (!code) return std::unexpected(code.error());
        started.message = kDeviceStarted;
        started.device_code = std::move(*code);
    } else {
        auto login = login_outcome(on_blocking_pool<std::expected<void, std::string>>(
            deps, [&] { return claude_oauth_login(*deps.env, deps.sleep); }));
        if (!login) return std::unexpected(login.error());
        started.message = kClaudeStarted;
    }
    watch_cli_login(deps, args.action, std::string(provider_id));
    return started;
}

}  // namespace ledgerlark::commands
