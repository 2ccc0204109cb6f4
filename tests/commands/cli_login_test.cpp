/*
 * Exercises run_cli_login, watch_cli_login, wait_for_cli_login, to_json and watch_limit_from
 * through a Harness that fakes every dependency. Blocking jobs run inline unless their call index
 * is listed in failing_jobs. Watcher tasks are queued rather than run, so each test chooses when
 * run_tasks drives them. Sleeps only advance a ManualClock and then call a hook, which lets a test
 * make a login file appear at an exact simulated time. Fake codex and claude programs on a
 * FakeHome either record the key they are given or print a device code.
 */
#include "commands/cli_login.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <vector>

#include "cli_login_fakes.hpp"

namespace ledgerlark::commands {
namespace {

using test::read_file;
using test::write_file;
using namespace std::chrono_literals;

constexpr std::string_view kAuthSite = "https://auth.example.test";
constexpr std::string_view kJobCancelled = "job cancelled";

// Everything run_cli_login reaches for, recorded.
struct Harness {
    test::FakeHome m = test::login_machine();
    // Moves only when a fake sleep advances it, so elapsed watcher time comes out exact.
    platform::ManualClock clock;
    std::optional<std::string> stored;
    std::optional<std::string> detected;
    std::set<int> failing_jobs;  // indexes of blocking jobs that end as failed
    // Counts every run_blocking call, failing ones included, and is never reset, so later runs on
    // one harness keep numbering from where earlier runs stopped.
    int blocking_jobs = 0;
    int detect_calls = 0;
    std::vector<std::string> refreshes;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    // Watcher tasks from spawn_task; none runs until run_tasks.
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> opened;
    // Called after each simulated sleep; tests set it to create login files at chosen moments.
    std::function<void()> on_sleep = [] {};
    // The device runs' output readers; stopped and joined when the harness ends.
    platform::runtime::Runtime readers;

    // The mode is spliced into the JSON unescaped, so it must be plain text with no quotes.
    void codex_auth(std::string_view mode) {
        m.codex_auth("{\"auth_mode\":\"" + std::string(mode) + "\"}");
    }
    // Only the file's existence counts, because claude_token_present below checks nothing else.
    void claude_token() { m.claude_credentials(R"({"claudeAiOauth":{"accessToken":"t"}})"); }
    void run_tasks() {
        // The queue is moved out before iterating, so a task that queues another task never
        // changes the vector being looped over.
        auto pending = std::move(tasks);
        for (auto& t : pending) t();
    }

    // Each call builds fresh deps whose lambdas capture this, so the harness must outlive every
    // run and every queued task.
    CliLoginDeps deps() {
        CliLoginDeps d;
        d.env = m.shared_env();
        d.run_blocking = [this](std::function<void()> job) -> std::expected<void, std::string> {
            // The index is taken and incremented before the check, so a failed call still uses up
            // its index; a failing job is never run.
            if (failing_jobs.contains(blocking_jobs++)) return std::unexpected(std::string(kJobCancelled));
            job();
            return {};
        };
        d.spawn_task = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        d.start_reader = [this](std::function<void()> job) { (void)readers.spawn_blocking(std::move(job)); };
        d.stop = readers.stop_token();
        d.steady_now = [this] { return clock.steady_now(); };
        // Nothing really blocks: the clock jumps by the requested amount. In the browser-login
        // test, five sleeps add up to 10 s.
        d.sleep = [this](std::chrono::milliseconds ms) {
            clock.advance(ms);
            on_sleep();
        };
        d.codex_mode = [this] { return test::codex_mode(m); };
        d.claude_token_present = [this] { return std::filesystem::exists(m.path(".claude/.credentials.json")); };
        d.stored_codex_credential = [this] { return stored; };
        d.detect_openai_key = [this] {
            ++detect_calls;
            return detected;
        };
        d.refresh_provider = [this](std::string_view id) { refreshes.emplace_back(id); };
        d.emit = [this](std::string_view event, const nlohmann::json& payload) { events.emplace_back(event, payload); };
        d.open_url = [this](std::string_view url) -> std::expected<void, std::string> {
            opened.emplace_back(url);
            return {};
        };
        d.openai_auth_site = kAuthSite;
        d.device_read_limit = 20s;
        return d;
    }
    // Wraps action, key and force into a request and pairs it with freshly built deps.
    std::expected<CliLoginResult, std::string> run(std::string action, std::optional<std::string> key = {},
                                                   std::optional<bool> force = {}) {
        return run_cli_login({std::move(action), std::move(key), force}, deps());
    }

    // The recording codex saves its standard input to the scratch "stdin" file, which codex_input
    // reads back.
    void recording_codex(std::string_view tail = test::kWriteApiKeyAuth) {
        m.program("codex", std::string(test::kRecordingCodex) + std::string(tail));
    }
    // Prints one code line and then stays alive for 3 s, like a device login waiting in the
    // browser.
    void device_codex() { m.program("codex", "echo 'Your code: ABCD-12345'; sleep 3"); }
    std::string codex_input() const { return read_file(m.scratch("stdin")); }
};

const CliLoginResult kApiKeyDone{.pending = false, .message = "API Key 已登录"};
const CliLoginResult kAlreadyConnected{.pending = false, .message = "套餐订阅已连接"};
// A started device login carries the parsed code and the default watch limit.
const CliLoginResult kDeviceStarted{.pending = true,
                                    .message = "已在浏览器打开授权页，请输入下方验证码。",
                                    .device_code = "ABCD-12345",
                                    .watch_limit = kWatchLimit};
const CliLoginResult kClaudeStarted{
    .pending = true, .message = "已在浏览器打开 Claude 授权页，完成后将自动刷新。", .watch_limit = kWatchLimit};
// Returned when a key login is asked for over a plan login; kApiKeyGuard covers the reverse
// switch.
constexpr std::string_view kPlanGuard =
    "当前为套餐订阅登录。Codex CLI 同一时间只支持一种模式，切换 API Key 会覆盖当前套餐凭证。";
constexpr std::string_view kApiKeyGuard = "当前为 API Key 登录。切换套餐订阅会覆盖当前的 API Key 凭证。";

// Action names match exactly and case-sensitively; a rejected one triggers no blocking job,
// refresh or watcher.
TEST(RunCliLogin, UnknownActionsFailBeforeAnythingHappens) {
    for (const char* action : {"Claude_oauth", "CODEX_API_KEY", "codex", ""}) {
        Harness h;
        EXPECT_EQ(h.run(action), std::unexpected(std::string("Unknown login action: ") + action));
        EXPECT_EQ(h.blocking_jobs, 0);
        EXPECT_TRUE(h.refreshes.empty() && h.tasks.empty());
    }
}

// The key is taken from the argument, then the stored credential, then detection, and a blank
// value falls through to the next source. Argument and stored values are trimmed, including
// U+3000, while a detected key is passed as found. The tool receives the key followed by a
// newline.
TEST(RunCliLogin, ApiKeyComesFromTheFirstSourceThatHasOne) {
    struct Case {
        std::string name;
        std::optional<std::string> arg, stored, detected;
        std::optional<std::string> input;  // what reaches the tool; none: the no-key error
    };
    // Row three: "  " and " " are both blank, so " sk-found " is used unchanged and reaches the
    // tool as " sk-found \n".
    const Case cases[] = {
        {"argument, trimmed", "  sk-arg \u3000", "sk-stored", "sk-found", "sk-arg\n"},
        {"blank argument: stored, trimmed", " \t", "  sk-stored\n", "sk-found", "sk-stored\n"},
        {"blank stored: found on the machine, as found", "  ", " ", " sk-found ", " sk-found \n"},
        {"no argument at all", std::nullopt, std::nullopt, "sk-found", "sk-found\n"},
        {"nothing anywhere", "   ", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.stored = c.stored;
        h.detected = c.detected;
        h.recording_codex();
        auto result = h.run("codex_api_key", c.arg);
        if (!c.input) {
            EXPECT_EQ(result, std::unexpected("请先在下方添加 API Key，或设置 OPENAI_API_KEY 环境变量"));
            // With no key found, the tool never runs, so no stdin file appears.
            EXPECT_FALSE(std::filesystem::exists(h.m.scratch("stdin")));
            continue;
        }
        EXPECT_EQ(result, kApiKeyDone);
        EXPECT_EQ(h.codex_input(), *c.input);
        EXPECT_EQ(h.refreshes, std::vector<std::string>{"codex"});
        EXPECT_TRUE(h.tasks.empty());  // no watcher for the key login
    }
}

// Unless force is true, a key login over a plan login, or a plan login over a key login, is
// refused with a guard and nothing is refreshed; force false acts like no force. A plan login over
// a plan login answers already connected, even when forced. A key login over a key login runs
// again.
TEST(RunCliLogin, ModeSwitchGuardsAndForce) {
    struct Case {
        std::string name;
        std::string action;
        std::string mode;  // auth_mode in the Codex CLI's auth.json
        std::optional<bool> force;
        std::expected<CliLoginResult, std::string> result;
        std::vector<std::string> refreshes;
    };
    const Case cases[] = {
        {"key over a plan", "codex_api_key", "chatgpt", std::nullopt, std::unexpected(std::string(kPlanGuard)), {}},
        {"key over a plan, force false", "codex_api_key", "chatgpt", false, std::unexpected(std::string(kPlanGuard)), {}},
        {"key over a plan, forced", "codex_api_key", "chatgpt", true, kApiKeyDone, {"codex"}},
        {"key again over a key: no already-connected answer", "codex_api_key", "apikey", std::nullopt, kApiKeyDone,
         {"codex"}},
        {"plan over a key", "codex_device_auth", "apikey", std::nullopt, std::unexpected(std::string(kApiKeyGuard)), {}},
        {"plan over a key, force false", "codex_device_auth", "apikey", false,
         std::unexpected(std::string(kApiKeyGuard)), {}},
        {"plan over a key, forced", "codex_device_auth", "apikey", true, kDeviceStarted, {}},
        {"plan already there, forced", "codex_device_auth", "chatgpt", true, kAlreadyConnected, {"codex"}},
        {"plan already there", "codex_device_auth", "chatgpt", std::nullopt, kAlreadyConnected, {"codex"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.codex_auth(c.mode);
        // Key actions need the recording tool and device actions need the code-printing tool.
        if (c.action == "codex_api_key") h.recording_codex();
        else h.device_codex();
        EXPECT_EQ(h.run(c.action, "sk-key", c.force), c.result);
        EXPECT_EQ(h.refreshes, c.refreshes);
        if (c.result == kAlreadyConnected) {
            // The already-connected answer is reached without running any blocking job.
            EXPECT_EQ(h.blocking_jobs, 0);
        }
    }
}

TEST(RunCliLogin, ClaudeAlreadyLoggedIn) {
    Harness h;
    h.claude_token();
    // An existing Claude login wins even with force set: the answer is already connected,
    // claude_code is refreshed and no watcher is queued.
    EXPECT_EQ(h.run("claude_oauth", {}, true), kAlreadyConnected);
    EXPECT_EQ(h.refreshes, std::vector<std::string>{"claude_code"});
    EXPECT_TRUE(h.tasks.empty());
}

TEST(RunCliLogin, FailedJobsAndRunnerErrors) {
    {
        Harness h;  // the key search's own job failing: the runtime's text alone
        // With no key argument, job 0 is the key search, and its error passes up without any
        // prefix.
        h.failing_jobs = {0};
        EXPECT_EQ(h.run("codex_api_key"), std::unexpected(std::string(kJobCancelled)));
    }
    {
        Harness h;
        h.failing_jobs = {0};
        h.recording_codex();
        // With a key argument, job 0 is the login itself, and its failure gains the "Login task
        // failed: " prefix.
        EXPECT_EQ(h.run("codex_api_key", "sk-1"), std::unexpected("Login task failed: job cancelled"));
        // The counter is already at 1 from the run above, so index 1 is the device run's first
        // job.
        h.failing_jobs = {1};
        h.device_codex();
        EXPECT_EQ(h.run("codex_device_auth"), std::unexpected("Login task failed: job cancelled"));
        EXPECT_TRUE(h.refreshes.empty() && h.tasks.empty());
    }
    {
        Harness h;
        h.recording_codex("echo 'invalid key' >&2; exit 1");
        // The tool exits 1 with text on stderr, and that text is appended to the failure prefix.
        EXPECT_EQ(h.run("codex_api_key", "sk-1"), std::unexpected("codex login --with-api-key 失败: invalid key"));
        // No claude program exists on this machine, so the run returns the missing-command error.
        EXPECT_EQ(h.run("claude_oauth"), std::unexpected("未找到 claude 命令，请先安装 CLI"));
        EXPECT_TRUE(h.refreshes.empty() && h.tasks.empty());
    }
}

TEST(RunCliLogin, BrowserLoginAnswersAtOnceAndTheWatcherRefreshesWhenTheLoginAppears) {
    Harness h;
    h.m.program("claude", "sleep 1");
    // The answer is pending as soon as the browser login starts, and a single watcher is queued.
    EXPECT_EQ(h.run("claude_oauth"), kClaudeStarted);
    ASSERT_EQ(h.tasks.size(), 1u);
    EXPECT_TRUE(h.refreshes.empty());  // the answer came before the login finished

    const auto start = h.clock.steady_now();
    int sleeps = 0;
    h.on_sleep = [&] {
        // The token is written after the fifth 2 s sleep, and the next check finds it. The watcher
        // refreshes once and emits no timeout.
        if (++sleeps == 5) h.claude_token();  // the login file shows up after 10 s
    };
    h.run_tasks();
    EXPECT_EQ(h.refreshes, std::vector<std::string>{"claude_code"});
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(h.clock.steady_now() - start, 10s);
}

// With no login ever appearing, the watcher polls until the 300 s limit. It then emits
// cli-login-timeout with the provider id as the payload and refreshes nothing.
TEST(RunCliLogin, DeviceLoginWatcherTimesOut) {
    Harness h;
    h.device_codex();
    EXPECT_EQ(h.run("codex_device_auth"), kDeviceStarted);
    // The device page is the auth site followed by /codex/device.
    EXPECT_EQ(h.opened, std::vector<std::string>{"https://auth.example.test/codex/device"});
    const auto start = h.clock.steady_now();
    h.run_tasks();
    EXPECT_TRUE(h.refreshes.empty());
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].first, "cli-login-timeout");
    EXPECT_EQ(h.events[0].second, nlohmann::json("codex"));
    EXPECT_EQ(h.clock.steady_now() - start, 300s);
}

TEST(RunCliLogin, WatcherWhoseJobFailsReportsATimeout) {
    Harness h;
    h.failing_jobs = {0};
    // The watcher's first blocking job fails, so it reports a timeout even though the token is
    // present.
    watch_cli_login(h.deps(), "claude_oauth", "claude_code");
    h.claude_token();
    h.run_tasks();
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].second, nlohmann::json("claude_code"));
    EXPECT_TRUE(h.refreshes.empty());
}

TEST(WaitForCliLogin, LimitIsTestedBeforeTheLogin) {
    struct Case {
        std::chrono::seconds appears_at;
        bool seen;
    };
    // The limit is tested before the file. At 298 s the 149th sleep writes the token and the next
    // check sees it. At 300 s the 150th sleep writes it, but the elapsed time has already reached
    // the limit, so the answer is false.
    for (const auto& c : {Case{0s, true}, Case{298s, true}, Case{300s, false}}) {
        Harness h;
        const auto start = h.clock.steady_now();
        h.on_sleep = [&] {
            if (h.clock.steady_now() - start >= c.appears_at) h.claude_token();
        };
        if (c.appears_at == 0s) h.claude_token();
        EXPECT_EQ(wait_for_cli_login("claude_oauth", h.deps()), c.seen) << c.appears_at.count();
    }
    Harness other;
    other.claude_token();
    // An API key login has nothing to wait for, so the answer is false even when a Claude token
    // exists.
    EXPECT_FALSE(wait_for_cli_login("codex_api_key", other.deps()));  // no login to look for
}

// Keys appear in the order ok, pending, message, device_code, watch_limit_ms. A missing code
// becomes null, and watch_limit_ms is absent when no limit is set; 300000 ms is 300 s.
TEST(CliLoginResultJson, KeysInOrderAndNullCode) {
    EXPECT_EQ(to_json(kDeviceStarted).dump(),
              R"({"ok":true,"pending":true,"message":"已在浏览器打开授权页，请输入下方验证码。","device_code":"ABCD-12345","watch_limit_ms":300000})");
    EXPECT_EQ(to_json(kApiKeyDone).dump(), R"({"ok":true,"pending":false,"message":"API Key 已登录","device_code":null})");
}

// Only a plain string of digits between 1 and 300 replaces the default. Values above 300 are
// capped, and zero, negatives, empty text, suffixes, leading spaces and overflowing numbers all
// fall back to 300 s.
TEST(WatchLimit, OnlyAShorterWholeNumberOfSecondsReplacesTheDefault) {
    EXPECT_EQ(watch_limit_from(platform::MapEnvironment{}), 300s);
    const std::pair<const char*, std::chrono::milliseconds> cases[] = {
        {"4", 4s}, {"300", 300s}, {"301", 300s}, {"0", 300s}, {"-5", 300s},
        {"", 300s}, {"3s", 300s}, {" 3", 300s}, {"99999999999999999999", 300s},
    };
    for (const auto& [text, limit] : cases) {
        const platform::MapEnvironment env{{std::string(kWatchLimitTestVariable), text}};
        EXPECT_EQ(watch_limit_from(env), limit) << text;
    }
}

TEST(RunCliLogin, StartedAnswerCarriesTheShortenedLimit) {
    Harness h;
    h.device_codex();
    auto deps = h.deps();
    // An overridden limit reaches the answer as 4000 ms, and the watcher times out after 4
    // simulated seconds.
    deps.watch_limit = 4s;
    auto result = run_cli_login({"codex_device_auth", std::nullopt, std::nullopt}, deps);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(to_json(*result)["watch_limit_ms"], 4000);
    const auto start = h.clock.steady_now();
    h.run_tasks();
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].first, "cli-login-timeout");
    EXPECT_EQ(h.clock.steady_now() - start, 4s);
}

}  // namespace
}  // namespace ledgerlark::commands
