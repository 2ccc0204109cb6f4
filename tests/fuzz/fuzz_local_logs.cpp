// The local log readers on one log file each: Claude Code's project log and a
// Codex session log, read the way the look-back reads them (needle scan, line
// filter, both JSON parsers, the response table).
#include <chrono>

#include "fuzz_input.hpp"
#include "local_usage/lookback.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/env.hpp"
#include "support/fake_home.hpp"

using namespace ledgerlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, text] = test::split_fuzz_input(data, size);
    static const test::FakeHome home;  // one per process; files are rewritten per input
    static const platform::ManualClock clock{platform::SystemTime{std::chrono::seconds(1749945600)}};  // 2025-06-15
    static platform::MapEnvironment env;
    env.set("HOME", home.path().string());
    const local_usage::ReadContext ctx{env, clock, 1};
    if (choice & 1) {
        home.claude_log("p/log.jsonl", text);
        (void)local_usage::claude_local_usage(30, ctx);
    } else {
        home.codex_session("2025/06/14/rollout-2025-06-14T10-00-00-fuzz.jsonl", text);
        const auto mode = static_cast<machine::CodexAuthMode>((choice >> 1) % 5);
        (void)local_usage::codex_local_usage(30, ctx, mode);
    }
    return 0;
}
