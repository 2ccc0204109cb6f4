#include "commands/cli_login_runners.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "cli_login_fakes.hpp"
#include "commands/cli_login_text.hpp"
#include "platform/process/child.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::commands {
namespace {

using test::eventually;
using test::read_file;
using test::write_script;
using namespace std::chrono_literals;

constexpr size_t kMiB = 1024 * 1024;

// Runs the test body inside a scratch working directory.
class InDirectory {
public:
    explicit InDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

TEST(FindCliBinary, PathEntriesInOrderThenHomeBin) {
    test::FakeHome m = test::login_machine();
    const auto a = m.scratch("a"), c = m.scratch("c"), cwd = m.scratch("cwd");
    std::filesystem::create_directories(a / "codex");  // a directory of that name is passed over
    write_script(cwd / "codex", "exit 0");
    write_script(c / "codex", "exit 0");
    write_script(m.scratch("elsewhere/real-claude"), "exit 0");
    std::filesystem::create_directories(c);
    std::filesystem::create_symlink(m.scratch("elsewhere/real-claude"), c / "claude");
    InDirectory in(cwd);

    platform::MapEnvironment env{{"PATH", a.string() + "::" + c.string()}};
    EXPECT_EQ(find_cli_binary("codex", env), std::filesystem::path("codex"));  // empty entry: current directory
    EXPECT_EQ(find_cli_binary("claude", env), c / "claude");                  // a link to a file counts

    write_script(m.path(".local/bin/codex"), "exit 0");
    platform::MapEnvironment home_only{{"PATH", a.string()}, {"HOME", m.path().string()}};
    EXPECT_EQ(find_cli_binary("codex", home_only), m.path(".local/bin/codex"));
    platform::MapEnvironment bad_path{{"PATH", c.string() + "\xff"}, {"HOME", m.path().string()}};
    EXPECT_EQ(find_cli_binary("codex", bad_path), m.path(".local/bin/codex"));
}

TEST(FindCliBinary, PermissionsAreNotLookedAt) {
    test::FakeHome m = test::login_machine();
    write_script(m.bin() / "codex", "exit 0");
    ::chmod((m.bin() / "codex").c_str(), 0644);
    EXPECT_EQ(find_cli_binary("codex", m.env()), m.bin() / "codex");
}

TEST(FindCliBinary, NotFoundNamesTheProgram) {
    test::FakeHome m = test::login_machine();
    for (const char* name : {"codex", "claude"}) {
        auto found = find_cli_binary(name, m.env());
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), std::string("未找到 ") + name + " 命令，请先安装 CLI");
    }
    EXPECT_FALSE(find_cli_binary("codex", platform::MapEnvironment{}));
}

TEST(CodexApiKeyLogin, OutcomesOfTheTool) {
    struct Case {
        std::string name;
        std::string script;
        std::string key;
        std::expected<void, std::string> result;
    };
    const std::string big_key(kMiB, 'k');
    const Case cases[] = {
        {"success", std::string(test::kRecordingCodex) + std::string(test::kWriteApiKeyAuth), "sk-proj-abc", {}},
        {"status 1, no error output", std::string(test::kRecordingCodex) + "exit 1", "sk-1",
         std::unexpected("codex login --with-api-key 失败")},
        {"status 2 with error output", std::string(test::kRecordingCodex) + "printf '  bad key \\n given\\n\\n' >&2; exit 2",
         "sk-2", std::unexpected("codex login --with-api-key 失败: bad key \n given")},
        {"ended by a signal", std::string(test::kRecordingCodex) + "kill -9 $$", "sk-3",
         std::unexpected("codex login --with-api-key 失败")},
        {"status 0 but no auth file afterwards", std::string(test::kRecordingCodex) + "exit 0", "sk-4",
         std::unexpected("API Key 登录后未检测到本地 CLI 套餐凭证")},
        {"1 MiB on both streams before reading", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2\n" +
                                                     std::string(test::kRecordingCodex) +
                                                     std::string(test::kWriteApiKeyAuth),
         "sk-5", {}},
        {"exits without reading a large key", "exit 0", big_key,
         std::unexpected("写入 API Key 失败: " + platform::process::system_error_text(EPIPE))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeHome m = test::login_machine();
        m.program("codex", c.script);
        auto result = codex_api_key_login(c.key, m.env(), [&] { return test::codex_mode(m); });
        EXPECT_EQ(result, c.result);
        if (std::filesystem::exists(m.scratch("stdin"))) {
            EXPECT_EQ(read_file(m.scratch("stdin")), c.key + "\n");  // the key and exactly one line feed
            EXPECT_EQ(read_file(m.scratch("args")), "login\n--with-api-key\n");
        }
    }
}

TEST(CodexApiKeyLogin, MissingToolAndStartFailure) {
    test::FakeHome m = test::login_machine();
    auto probe = [] { return std::optional(machine::CodexAuthMode::apikey_openai); };
    EXPECT_EQ(codex_api_key_login("k", m.env(), probe), std::unexpected("未找到 codex 命令，请先安装 CLI"));
    test::write_file(m.bin() / "codex", "\x7f" "ELF garbage");
    ::chmod((m.bin() / "codex").c_str(), 0755);
    auto r = codex_api_key_login("k", m.env(), probe);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("无法运行 codex: ")) << r.error();
}

TEST(CodexLoginMode, ProbeResults) {
    using M = machine::CodexAuthMode;
    const std::optional<M> modes[] = {std::nullopt, M::chatgpt, M::apikey_openai, M::apikey_openrouter, M::apikey_other,
                                      M::local_only};
    const bool api_key[] = {false, false, true, true, true, false};
    for (size_t i = 0; i < std::size(modes); ++i) {
        EXPECT_EQ(codex_uses_api_key([&] { return modes[i]; }), api_key[i]) << i;
        EXPECT_EQ(codex_uses_chatgpt([&] { return modes[i]; }), i == 1) << i;
    }
}

// An opener that records the addresses it was given.
struct RecordingOpener {
    std::mutex mutex;
    std::vector<std::string> urls;
    bool fail = false;
    std::expected<void, std::string> operator()(std::string_view url) {
        std::lock_guard lock(mutex);
        urls.emplace_back(url);
        if (fail) return std::unexpected(std::string("no handler"));
        return {};
    }
};

struct DeviceRun {
    std::expected<std::string, std::string> result;
    std::vector<std::string> opened;
    std::chrono::steady_clock::duration took;
};

DeviceRun run_device_login(const test::FakeHome& m, std::chrono::milliseconds limit, bool opener_fails = false) {
    RecordingOpener opener;
    opener.fail = opener_fails;
    platform::runtime::Runtime readers;
    const DeviceLoginContext context{
        .env = m.env(),
        .open_device_page = [&] { return open_codex_device_page("https://auth.example.test/", std::ref(opener)); },
        .start_reader = [&](std::function<void()> job) { (void)readers.spawn_blocking(std::move(job)); },
        .stop = readers.stop_token(),
        .read_limit = limit};
    const auto start = std::chrono::steady_clock::now();
    auto result = codex_device_login(context);
    return {std::move(result), opener.urls, std::chrono::steady_clock::now() - start};
}

TEST(CodexDeviceLogin, OutputLinesDecideTheOutcome) {
    struct Case {
        std::string name;
        std::string script;
        std::expected<std::string, std::string> result;
        size_t opened = 1;  // the failure test comes before the page is opened
    };
    const std::string rate_limited(kCodexRateLimited);
    const Case cases[] = {
        {"coloured code", "printf 'Enter this one-time code \\033[94mABCD-12345\\033[0m\\n'; sleep 3", "ABCD-12345"},
        {"code in brackets on stderr", "echo 'Follow the link' ; echo 'code: [WXYZ-67890].' >&2; sleep 3",
         "WXYZ-67890"},
        {"lower-case code", "echo 'code abcd-12345'", std::unexpected("未解析到验证码：code abcd-12345")},
        {"eleven characters", "echo 'code ABCD-123456'", std::unexpected("未解析到验证码：code ABCD-123456")},
        {"429 beats the code", "echo 'https://auth.example/429 ABCD-12345'; sleep 3", std::unexpected(rate_limited), 0},
        {"too many requests", "echo 'Server said: Too Many Requests' >&2", std::unexpected(rate_limited), 0},
        {"error logging in", "echo starting; echo '  Error logging in: device code expired  '",
         std::unexpected("Error logging in: device code expired")},
        {"carriage returns, last line without feed", "printf 'first\\r\\nlast words'",
         std::unexpected("未解析到验证码：last words")},
        {"reader stops at a line that is not UTF-8", "printf 'hello\\n\\377\\nABCD-12345\\n'",
         std::unexpected("未解析到验证码：hello")},
        {"exits at once without output", "exit 0", std::unexpected("未获取到验证码，请稍后重试")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeHome m = test::login_machine();
        m.program("codex", "printf '%s\\n' \"$@\" > \"$REC/args\"\n" + c.script);
        const auto run = run_device_login(m, 20s);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(read_file(m.scratch("args")), "login\n--device-auth\n");
        EXPECT_EQ(run.opened.size(), c.opened);
        for (const auto& url : run.opened) EXPECT_EQ(url, "https://auth.example.test/codex/device");
        EXPECT_LT(run.took, 10s);  // ends on the output or the closed streams, not the limit
    }
}

TEST(CodexDeviceLogin, SilentToolWaitsForTheLimitAndOpensThePageOnce) {
    test::FakeHome m = test::login_machine();
    m.program("codex", "exec sleep 30");
    const auto run = run_device_login(m, 1s);
    EXPECT_EQ(run.result, std::unexpected("未获取到验证码，请稍后重试"));
    EXPECT_GE(run.took, 1s);
    EXPECT_EQ(run.opened.size(), 1u);
}

TEST(CodexDeviceLogin, PageThatCannotOpen) {
    auto capture = log::install_capture();
    test::FakeHome m = test::login_machine();
    m.program("codex", "echo 'Open the page'; echo 'Code ABCD-12345'; sleep 3");
    const auto with_lines = run_device_login(m, 20s, true);
    EXPECT_EQ(with_lines.result, "ABCD-12345");  // only logged while lines come
    EXPECT_EQ(with_lines.opened.size(), 2u);     // tried again on the next line
    EXPECT_NE(capture.text().find("open codex auth url: no handler"), std::string::npos);

    m.program("codex", "exit 0");
    const auto silent = run_device_login(m, 20s, true);
    EXPECT_EQ(silent.result, std::unexpected("无法打开浏览器: no handler"));
    EXPECT_EQ(capture.text().find("Code ABCD"), std::string::npos);  // no tool output in the log
}

TEST(CodexDeviceLogin, MissingTool) {
    test::FakeHome m = test::login_machine();
    EXPECT_EQ(run_device_login(m, 1s).result, std::unexpected("未找到 codex 命令，请先安装 CLI"));
}

TEST(ForwardOutputLines, StopsOnceTheReceiverIsGone) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    platform::process::UniqueFd read_end(ends[0]), write_end(ends[1]);
    std::optional<LineReceiver> receiver(std::in_place);
    std::atomic<bool> finished = false;
    std::thread reader([&, sender = receiver->make_sender(), fd = std::move(read_end)]() mutable {
        forward_output_lines(std::move(fd), std::move(sender));
        finished = true;
    });
    ASSERT_EQ(::write(write_end.get(), "one\n", 4), 4);
    EXPECT_EQ(receiver->receive_for(5s).line, "one");
    receiver.reset();
    ASSERT_EQ(::write(write_end.get(), "two\n", 4), 4);  // the write end stays open
    EXPECT_TRUE(eventually([&] { return finished.load(); }));
    reader.join();
}

TEST(ClaudeOauthLogin, StartsTheToolAndReportsSuccessAfterThePause) {
    test::FakeHome m = test::login_machine();
    m.program("claude",
              "fds=$(for f in 0 1 2; do readlink /proc/$$/fd/$f; done)\n"
              "printf '%s\\n' \"$@\" \"$fds\" > \"$REC/args.tmp\"\n"
              "mv \"$REC/args.tmp\" \"$REC/args\"\n"
              "sleep 1; exit 1");
    std::vector<std::chrono::milliseconds> sleeps;
    EXPECT_TRUE(claude_oauth_login(m.env(), [&](auto d) { sleeps.push_back(d); }));
    EXPECT_EQ(sleeps, std::vector{600ms});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(m.scratch("args")); }));
    EXPECT_EQ(read_file(m.scratch("args")), "auth\nlogin\n/dev/null\n/dev/null\n/dev/null\n");

    test::FakeHome none = test::login_machine();
    EXPECT_EQ(claude_oauth_login(none.env(), [](auto) {}), std::unexpected("未找到 claude 命令，请先安装 CLI"));
}

}  // namespace
}  // namespace ledgerlark::commands
