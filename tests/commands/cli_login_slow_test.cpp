// The device login's real read limit, waited for in real time.
#include <gtest/gtest.h>

#include "cli_login_fakes.hpp"
#include "commands/cli_login_runners.hpp"

namespace ledgerlark::commands {
namespace {

using namespace std::chrono_literals;

// The fake codex replaces itself with a 60-second sleep, so it prints nothing and stays alive past
// the limit. Time is read from the real steady clock, so this test takes at least 25 real seconds.
TEST(CodexDeviceLoginSlow, SilentToolIsGivenUpAfterTwentyFiveSeconds) {
    test::FakeHome m = test::login_machine();
    m.program("codex", "exec sleep 60");
    int opened = 0;
    // Reader jobs run on this runtime's blocking pool, and its stop token becomes the context's
    // stop.
    platform::runtime::Runtime readers;
    const DeviceLoginContext context{
        .env = m.env(),
        .open_device_page = [&]() -> std::expected<void, std::string> {
            ++opened;
            return {};
        },
        .start_reader = [&](std::function<void()> job) { (void)readers.spawn_blocking(std::move(job)); },
        .stop = readers.stop_token()};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(codex_device_login(context), std::unexpected("未获取到验证码，请稍后重试"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 25s);
    // The device page is still opened exactly once, even though no code ever arrives.
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace ledgerlark::commands
