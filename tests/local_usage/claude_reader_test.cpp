#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "log_home.hpp"
#include "local_usage/lookback.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/record_cache.hpp"
#include "local_usage/reference/reference_readers.hpp"
#include "machine/claude_code_home.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

using namespace test;

LookbackUsage claude(const LogHome& h, uint32_t days = 7, unsigned threads = 1) {
    return claude_local_usage(days, h.ctx(threads));
}

// A 7-day read on one thread gives `in` and `out`, as the reference reader, a read
// on four threads and a refresh through `cache` do; returns the files the refresh
// opened.
size_t expect_reads_agree(const LogHome& h, LookbackCache& cache, uint64_t in, uint64_t out) {
    const auto full = scan_claude_projects(7, h.ctx());
    EXPECT_EQ(full.usage.input_tokens, in);
    EXPECT_EQ(full.usage.output_tokens, out);
    EXPECT_EQ(full.usage, reference::claude_usage({h.projects()}, lookback_cutoff_ms(kNow, 7), 7));
    EXPECT_EQ(scan_claude_projects(7, h.ctx(4)).usage, full.usage);
    const auto refreshed = scan_claude_projects(7, {h.env(), h.clock, 2, &cache});
    EXPECT_EQ(refreshed.usage, full.usage);
    return refreshed.files_opened;
}

TEST(ClaudeReader, ChoosesTheUsageBlockAndCountsCacheTokensAsInput) {
    LogHome h;
    const std::string ts = days_ago(1);
    h.claude_log("proj-a/s1.jsonl",
             claude_line(ts, 10, 5, 100, 1000) +  // 1110 in, 5 out
             // No timestamp, or one before the cutoff: never counted.
             R"({"type":"assistant","message":{"usage":{"input_tokens":7777}}})" "\n" +
             claude_line(days_ago(8), 7777, 0) +
             R"({"type":"assistant","timestamp":0,"message":{"usage":{"input_tokens":7777}}})" "\n" +
             R"({"type":"assistant","timestamp":"0","message":{"usage":{"input_tokens":7777}}})" "\n" +
             // A top-level usage of zeros is the block, even when the message has one.
             R"({"type":"assistant","timestamp":")" + ts + R"(","usage":{},"message":{"usage":{"input_tokens":7777}}})" "\n" +
             // The top-level block is taken whatever the type.
             R"({"type":"summary","timestamp":")" + ts + R"(","usage":{"output_tokens":20}})" "\n" +
             // Not an assistant by type, but by the message's role.
             R"({"type":"user","timestamp":")" + ts + R"(","message":{"role":"assistant","usage":{"input_tokens":300}}})" "\n" +
             // Neither: nothing.
             R"({"type":"user","timestamp":")" + ts + R"(","message":{"role":"user","usage":{"input_tokens":7777}}})" "\n" +
             // Array forms; integer-millisecond timestamps.
             R"(["assistant",")" + ts + R"(",["assistant",[1,2,3,4]]])" "\n" +
             R"({"timestamp":"1749900000000","message":["assistant",{"output_tokens":40}],"type":"assistant"})" "\n");
    const auto u = claude(h);
    EXPECT_EQ(u.input_tokens, 1110u + 300 + 8);
    EXPECT_EQ(u.output_tokens, 5u + 20 + 2 + 40);
    EXPECT_EQ(u.total_tokens, u.input_tokens + u.output_tokens);
    EXPECT_EQ(u.cost_usd, 0);
    EXPECT_EQ(u.cost_zen, 0);
}

TEST(ClaudeReader, CountsEachResponseOnce) {
    LogHome h;
    const std::string ts = days_ago(1);
    const std::string user = R"({"type":"user","timestamp":")" + ts +
                             R"(","message":{"role":"user","content":"fix the parser"},"uuid":"u-0"})" "\n";
    const ClaudeUsage a{3, 250, 1200, 15000}, b{5, 40, 0, 16453}, c{2, 120, 300, 16500};
    const ClaudeUsage no_request{100, 10}, d{10, 5}, e{1000, 100};
    // A session: responses of three, one and two lines; two lines of one response
    // without a request id (an older version's) count once.
    h.claude_log("proj/s1.jsonl",
             user + claude_block_line(ts, "msg_A", "req_A", kThinkingBlock, a) +
                 claude_block_line(ts, "msg_A", "req_A", kTextBlock, a) +
                 claude_block_line(ts, "msg_A", "req_A", kToolUseBlock, a) + user +
                 claude_block_line(ts, "msg_B", "req_B", kTextBlock, b) +
                 claude_block_line(ts, "msg_C", "req_C", kTextBlock, c) +
                 claude_block_line(ts, "msg_C", "req_C", kToolUseBlock, c) +
                 R"({"type":"assistant","timestamp":")" + ts +
                 R"(","message":{"id":"msg_old","role":"assistant","usage":{"input_tokens":100,"output_tokens":10}}})" "\n" +
                 R"({"type":"assistant","timestamp":")" + ts +
                 R"(","message":{"id":"msg_old","role":"assistant","usage":{"input_tokens":100,"output_tokens":10}}})" "\n");
    // A resumed session repeats response C before its own response D.
    h.claude_log("proj/s2.jsonl", claude_block_line(ts, "msg_C", "req_C", kToolUseBlock, c) +
                                  claude_block_line(ts, "msg_D", "req_D", kTextBlock, d) +
                                  claude_block_line(ts, "msg_D", "req_D", kToolUseBlock, d));
    // A file dropped for a bad byte does not use up its response: E counts from s4.
    h.claude_log("proj/s3.jsonl", claude_block_line(ts, "msg_E", "req_E", kTextBlock, e) + "{\"x\":\"\xFF\"}\n");
    h.claude_log("other/s4.jsonl", claude_block_line(ts, "msg_E", "req_E", kTextBlock, e) +
                                   // Lines of one response that disagree: the largest figures.
                                   claude_block_line(ts, "msg_F", "req_F", kThinkingBlock, {7, 1}) +
                                   claude_block_line(ts, "msg_F", "req_F", kTextBlock, {7, 300}));
    const uint64_t in = (3 + 1200 + 15000) + (5 + 16453) + (2 + 300 + 16500) + no_request.in + d.in + e.in + 7;
    const uint64_t out = 250 + 40 + 120 + no_request.out + d.out + e.out + 300;
    ASSERT_EQ(in, 50580u);
    ASSERT_EQ(out, 825u);
    for (unsigned threads : {1u, 4u}) {
        const auto u = claude(h, 7, threads);
        EXPECT_EQ(u.input_tokens, in) << threads;
        EXPECT_EQ(u.output_tokens, out) << threads;
        EXPECT_EQ(u, reference::claude_usage({h.projects()}, lookback_cutoff_ms(kNow, 7), 7)) << threads;
    }
}

// Claude Code's sub-agent and thinking transports, and Claude Code pointed at an
// Anthropic-compatible endpoint (DeepSeek's, Kimi's), write a response two to four
// times with its message id and no requestId: streaming snapshots, one line per
// content block, the last with the full output (ccusage #976 and #985, TokenTracker
// #65). The service gives each response its own message id; its usage may carry
// counts written as null (Anthropic's usage objects declare the cache counts
// nullable).
//
// - R1 (DeepSeek, p/s1.jsonl): three snapshots, each 425 in + 24,000 cache read
//   = 24,425 in, output 12, 180, 310: once, with its largest figures
//                                                          -> 24,425 in,  310 out
//   (counted per line it would be 73,275 in)
// - R2 (Claude's own): in the session with its requestId, in the sub-agent's
//   transcript twice without: 3 + 1,500 cache write + 18,000 cache read
//                                                          -> 19,503 in,  420 out
// - R3 (Kimi, p/s1.jsonl): two blocks, input 2,048, output 96, both cache
//   counts null                                            ->  2,048 in,   96 out
// - a line without ids whose input is null, output 7       ->      0 in,    7 out
// In all: 45,976 in, 833 out. Then the files grow: R1's next snapshot (output 355,
// +45), R3 again with a requestId (nothing), R4 without a requestId (900 in, 40
// out, twice): 46,876 in, 918 out.
TEST(ClaudeReader, CountsAResponseWithoutARequestIdOnceWithNullCountsAsZero) {
    LogHome h;
    const auto at = [](int64_t s) { return iso(kNow - std::chrono::hours(20) + std::chrono::seconds(s)); };
    const auto r1 = [](uint64_t out) {
        return fmt::format(
            R"({{"input_tokens":425,"cache_creation_input_tokens":0,"cache_read_input_tokens":24000,"output_tokens":{},"service_tier":"standard"}})",
            out);
    };
    const std::string r3 =
        R"({"input_tokens":2048,"output_tokens":96,"cache_creation_input_tokens":null,"cache_read_input_tokens":null})";
    const std::string r2_usage =
        R"({"input_tokens":3,"cache_creation_input_tokens":1500,"cache_read_input_tokens":18000,"output_tokens":420,"service_tier":"standard"})";
    const auto s1 = h.claude_log(
        "p/s1.jsonl",
        claude_line_without_request(at(0), "msg_0195f3a2c4d4", "deepseek-v4-flash", kThinkingBlock, r1(12)) +
            claude_line_without_request(at(1), "msg_0195f3a2c4d4", "deepseek-v4-flash", kTextBlock, r1(180)) +
            claude_line_without_request(at(2), "msg_0195f3a2c4d4", "deepseek-v4-flash", kToolUseBlock, r1(310)) +
            claude_line_without_request(at(10), "chatcmpl-9d1e47", "kimi-k2.5", kThinkingBlock, r3) +
            claude_line_without_request(at(10), "chatcmpl-9d1e47", "kimi-k2.5", kTextBlock, r3) +
            R"({"type":"assistant","timestamp":")" + at(20) +
            R"(","message":{"role":"assistant","usage":{"input_tokens":null,"output_tokens":7}}})" "\n");
    h.claude_log("p/s2.jsonl", claude_block_line(at(30), "msg_01R2", "req_011R2", kToolUseBlock, {3, 420, 1500, 18000}));
    const auto sub = h.claude_log(
        "p/s2/subagents/agent-a3f9c2e.jsonl",
        claude_line_without_request(at(30), "msg_01R2", "claude-sonnet-4-5-20250929", kThinkingBlock, r2_usage) +
            claude_line_without_request(at(31), "msg_01R2", "claude-sonnet-4-5-20250929", kToolUseBlock, r2_usage));
    LookbackCache cache;
    const auto check = [&](uint64_t in, uint64_t out) { return expect_reads_agree(h, cache, in, out); };
    EXPECT_EQ(check(24425 + 19503 + 2048, 310 + 420 + 96 + 7), 3u);
    std::ofstream(s1, std::ios::app | std::ios::binary)
        << claude_line_without_request(at(3), "msg_0195f3a2c4d4", "deepseek-v4-flash", kTextBlock, r1(355))
        << claude_block_line(at(10), "chatcmpl-9d1e47", "req_kimi_3", kTextBlock, {2048, 96});
    const std::string r4 = R"({"input_tokens":900,"output_tokens":40})";
    std::ofstream(sub, std::ios::app | std::ios::binary)
        << claude_line_without_request(at(40), "msg_01R4", "claude-sonnet-4-5-20250929", kThinkingBlock, r4)
        << claude_line_without_request(at(41), "msg_01R4", "claude-sonnet-4-5-20250929", kTextBlock, r4);
    // Both grown files are read on from where they grew.
    EXPECT_EQ(check(46876, 918), 2u);
    EXPECT_EQ(check(46876, 918), 0u);
}

// An advisor consulted during a response (/advisor, --advisor, advisorModel) is a
// sub-inference whose tokens the service reports only in the response's
// usage.iterations, under its own model; Anthropic's advisor-tool reference
// (platform.claude.com/docs/en/agents-and-tools/tool-use/advisor-tool, "Usage
// and billing") shows the shape and says "Top-level usage fields reflect executor
// tokens only. Advisor tokens are not rolled into the top-level totals":
//   "usage": {"input_tokens": 412, ..., "output_tokens": 531,
//     "iterations": [{"type": "message", "input_tokens": 412, ...},
//                    {"type": "advisor_message", "model": "claude-opus-4-7",
//                     "input_tokens": 823, "cache_read_input_tokens": 0,
//                     "cache_creation_input_tokens": 0, "output_tokens": 1612},
//                    {"type": "message", ...}]}
// Claude Code writes the message's usage on every line of the response.
// - A (p/s1.jsonl, three lines, and twice in a sub-agent's transcript): top
//   level 3 + 2,436 cache write + 232,000 cache read = 234,439 in, 491 out; its
//   advisor (claude-opus-4-8) 12 + 4,407 + 155,000 = 159,419 in, 7,805 out
//                                                      -> 393,858 in, 8,296 out
// - B: 1,000 in, 100 out; its iterations are a message and a fallback attempt,
//   both inside the top level                          ->   1,000 in,   100 out
// - a line without ids: 10/5 and an advisor call of 100/20 ->  110 in,    25 out
// In all: 394,968 in, 8,421 out. Then the files grow: C's first line before its
// advisor's figures arrive (500 in, 12 out), its second with them (500/50 and
// claude-opus-4-7: 900 + 100 cache read in, 200 out) -> +1,500 in, +250 out; A
// once more in the transcript (nothing): 396,468 in, 8,671 out.
TEST(ClaudeReader, CountsAdvisorCallsOncePerResponse) {
    LogHome h;
    const auto at = [](int64_t s) { return iso(kNow - std::chrono::hours(5) + std::chrono::seconds(s)); };
    const std::string a_usage =
        R"({"input_tokens":3,"cache_creation_input_tokens":2436,"cache_read_input_tokens":232000,)"
        R"("cache_creation":{"ephemeral_5m_input_tokens":2436,"ephemeral_1h_input_tokens":0},"output_tokens":491,)"
        R"("service_tier":"standard","iterations":[)"
        R"({"type":"message","input_tokens":1,"cache_creation_input_tokens":2436,"cache_read_input_tokens":116000,"output_tokens":87},)"
        R"({"type":"advisor_message","model":"claude-opus-4-8","input_tokens":12,"cache_creation_input_tokens":4407,)"
        R"("cache_read_input_tokens":155000,"output_tokens":7805},)"
        R"({"type":"message","input_tokens":2,"cache_creation_input_tokens":0,"cache_read_input_tokens":116000,"output_tokens":404}]})";
    const std::string b_usage =
        R"({"input_tokens":1000,"output_tokens":100,"iterations":[)"
        R"({"type":"message","input_tokens":400,"output_tokens":0},)"
        R"({"type":"fallback_message","model":"claude-sonnet-4-6","input_tokens":600,"output_tokens":100}]})";
    const auto s1 = h.claude_log(
        "p/s1.jsonl",
        claude_line_without_request(at(0), "msg_01A", "claude-sonnet-4-6", kThinkingBlock, a_usage) +
            claude_line_without_request(at(1), "msg_01A", "claude-sonnet-4-6",
                                        R"({"type":"server_tool_use","id":"srvtoolu_01","name":"advisor","input":{}})",
                                        a_usage) +
            claude_line_without_request(at(2), "msg_01A", "claude-sonnet-4-6", kTextBlock, a_usage) +
            claude_line_without_request(at(10), "msg_01B", "claude-sonnet-4-6", kTextBlock, b_usage) +
            R"({"type":"assistant","timestamp":")" + at(20) +
            R"(","message":{"role":"assistant","usage":{"input_tokens":10,"output_tokens":5,"iterations":[)"
            R"({"type":"advisor_message","model":"claude-opus-4-8","input_tokens":100,"output_tokens":20}]}}})" "\n");
    const auto sub = h.claude_log("p/s1/subagents/agent-b7.jsonl",
                                  claude_line_without_request(at(0), "msg_01A", "claude-sonnet-4-6", kTextBlock, a_usage) +
                                      claude_line_without_request(at(2), "msg_01A", "claude-sonnet-4-6", kTextBlock, a_usage));
    LookbackCache cache;
    const auto check = [&](uint64_t in, uint64_t out) { expect_reads_agree(h, cache, in, out); };
    check(393858 + 1000 + 110, 8296 + 100 + 25);
    std::ofstream(s1, std::ios::app | std::ios::binary)
        << claude_line_without_request(at(30), "msg_01C", "claude-sonnet-4-6", kThinkingBlock,
                                       R"({"input_tokens":500,"output_tokens":12})")
        << claude_line_without_request(
               at(31), "msg_01C", "claude-sonnet-4-6", kTextBlock,
               R"({"input_tokens":500,"output_tokens":50,"iterations":[{"type":"message","input_tokens":500,"output_tokens":50},)"
               R"({"type":"advisor_message","model":"claude-opus-4-7","input_tokens":900,"cache_creation_input_tokens":0,)"
               R"("cache_read_input_tokens":100,"output_tokens":200}]})");
    std::ofstream(sub, std::ios::app | std::ios::binary)
        << claude_line_without_request(at(3), "msg_01A", "claude-sonnet-4-6", kTextBlock, a_usage);
    check(394968 + 1500, 8421 + 250);
}

TEST(ClaudeReader, ResponseIdsAreReadLeniently) {
    LogHome h;
    const std::string ts = days_ago(1);
    const auto line = [&](std::string_view message_id) {
        return R"({"type":"assistant","timestamp":")" + ts + R"(","message":{"role":"assistant","id":)" +
               std::string(message_id) + R"(,"usage":{"input_tokens":1}},"requestId":"r1"})" "\n";
    };
    std::string lines;
    lines += line("5") + line("5");        // an id of another kind is no id: counts twice
    lines += line("\"m1\"") + line("\"m1\"");  // once
    // The message id escaped, the request id given twice (the last one holds):
    // the same response again.
    lines += R"({"type":"assistant","timestamp":")" + ts +
             R"(","message":{"\u0069d":"m1","role":"assistant","usage":{"input_tokens":1}},"requestId":"r0","requestId":"r1"})" "\n";
    // Array forms carry no ids.
    lines += R"(["assistant",")" + ts + R"(",["assistant",[1,0,0,0]]])" "\n";
    lines += R"(["assistant",")" + ts + R"(",["assistant",[1,0,0,0]]])" "\n";
    h.claude_log("p/ids.jsonl", lines);
    EXPECT_EQ(claude(h).input_tokens, 2u + 1 + 2);
    EXPECT_EQ(claude(h), reference::claude_usage({h.projects()}, lookback_cutoff_ms(kNow, 7), 7));
}

TEST(ClaudeReader, WrongKindsMakeTheLineUnreadable) {
    LogHome h;
    const std::string ts = days_ago(1);
    std::string lines;
    for (std::string_view tail : {R"("message":{"role":5,"usage":{"input_tokens":1}})",
                                  R"("message":{"role":"assistant","usage":{"input_tokens":1,"output_tokens":"2"}})",
                                  R"("message":"hello","usage":{"input_tokens":1})",
                                  R"("usage":{"input_tokens":1,"cache_read_input_tokens":-4})",
                                  R"("usage":[1,2,3,4,5])"})
        lines += R"({"type":"assistant","timestamp":")" + ts + "\"," + std::string(tail) + "}\n";
    lines += "{\"type\":\"assistant\",\"timestamp\":12,\"usage\":{\"input_tokens\":1}}\n";
    lines += claude_line(ts, 1, 1);
    h.claude_log("p/x.jsonl", lines);
    EXPECT_EQ(claude(h).total_tokens, 2u);
}

// Current installs keep their logs under ~/.config/claude, older ones under
// ~/.claude; CLAUDE_CONFIG_DIR names the folders instead. A response met in two
// folders counts once; subagent transcripts count.
TEST(ClaudeReader, ReadsEveryConfigFolder) {
    LogHome h;
    const std::string ts = days_ago(1);
    const std::string shared = claude_block_line(ts, "msg_s", "req_s", kTextBlock, {100, 10});
    h.write(".config/claude/projects/-home-dev-app/s1.jsonl", shared + claude_block_line(ts, "msg_a", "req_a", kTextBlock, {1, 2}));
    h.write(".config/claude/projects/-home-dev-app/s1/subagents/agent-1.jsonl",
            claude_block_line(ts, "msg_b", "req_b", kToolUseBlock, {20, 4}));
    h.write(".claude/projects/-home-dev-old/s0.jsonl", shared + claude_block_line(ts, "msg_c", "req_c", kTextBlock, {300, 30}));
    const auto both = claude(h);
    EXPECT_EQ(both.input_tokens, 100u + 1 + 20 + 300);
    EXPECT_EQ(both.output_tokens, 10u + 2 + 4 + 30);
    const int64_t cutoff = lookback_cutoff_ms(kNow, 7);
    EXPECT_EQ(both, reference::claude_usage({h.path(".config/claude/projects"), h.projects()}, cutoff, 7));
    EXPECT_EQ(claude(h, 7, 4), both);

    // XDG_CONFIG_HOME moves the first folder.
    h.env().set("XDG_CONFIG_HOME", h.path("xdg").string());
    h.write("xdg/claude/projects/p/s.jsonl", claude_block_line(ts, "msg_x", "req_x", kTextBlock, {5000, 0}));
    EXPECT_EQ(claude(h).input_tokens, 5000u + 100 + 300);
    h.env().unset("XDG_CONFIG_HOME");

    // Only the listed folders: one named by its config folder, one by its projects
    // folder, an empty entry and one that does not exist.
    h.write("cfg-a/projects/p/s.jsonl", shared);
    h.write("cfg-b/projects/p/s.jsonl", shared + claude_block_line(ts, "msg_d", "req_d", kTextBlock, {7, 1}));
    h.env().set("CLAUDE_CONFIG_DIR",
                h.path("cfg-a").string() + ", ," + h.path("cfg-b/projects").string() + "/," + h.path("none").string());
    const auto listed = claude(h);
    EXPECT_EQ(listed.input_tokens, 107u);
    EXPECT_EQ(listed.output_tokens, 11u);
    EXPECT_EQ(listed, reference::claude_usage({h.path("cfg-a/projects"), h.path("cfg-b/projects")}, cutoff, 7));
}

// The login is read from the config folders in the same order.
TEST(ClaudeReader, ReadsTheLoginFromTheConfigFolders) {
    LogHome h;
    const auto login = [](std::string_view token) {
        return fmt::format(R"({{"claudeAiOauth":{{"accessToken":"{}","expiresAt":1}}}})", token);
    };
    EXPECT_EQ(machine::read_claude_oauth_token(h.env()), std::nullopt);
    h.write(".claude/.credentials.json", login("old"));
    EXPECT_EQ(machine::read_claude_oauth_token(h.env()), "old");
    h.write(".config/claude/.credentials.json", login("current"));
    EXPECT_EQ(machine::read_claude_oauth_token(h.env()), "current");
    h.write("cfg/.credentials.json", login("listed"));
    h.env().set("CLAUDE_CONFIG_DIR", h.path("empty").string() + "," + h.path("cfg/projects").string());
    EXPECT_EQ(machine::read_claude_oauth_token(h.env()), "listed");
    h.env().set("CLAUDE_CONFIG_DIR", h.path("empty").string());
    EXPECT_EQ(machine::read_claude_oauth_token(h.env()), std::nullopt);
}

TEST(ClaudeReader, ReadsEveryJsonlFileAndOnlyThose) {
    LogHome h;
    const std::string line = claude_line(days_ago(1), 1, 0);
    h.claude_log("a.jsonl", line);
    h.claude_log("deep/er/still/b.jsonl", line);
    h.claude_log("c.x.jsonl", line);
    set_mtime(h.claude_log("old.jsonl", line), kNow - std::chrono::hours(24 * 400));  // no filter on the file time
    h.claude_log(".jsonl", line);       // no extension: a hidden name
    h.claude_log("d.JSONL", line);
    h.claude_log("e.jsonl.bak", line);
    h.claude_log("f.json", line);
    h.write(".claude/loose.jsonl", line);  // outside projects
    h.claude_log("bad.jsonl", line + "\xC3\x28\n");
    h.write("other/g.jsonl", line);
    std::filesystem::create_symlink(h.path("other/g.jsonl"), h.projects() / "link.jsonl");
    std::filesystem::create_directory_symlink(h.path("other"), h.projects() / "linked-dir");
    ASSERT_EQ(::mkfifo((h.projects() / "pipe.jsonl").c_str(), 0600), 0);
    EXPECT_EQ(claude(h).total_tokens, 4u);
    EXPECT_EQ(claude(h, 7, 4).total_tokens, 4u);
}

TEST(ClaudeReader, StreamsLinesLongerThanTheBuffer) {
    LogHome h;
    const std::string ts = days_ago(1);
    const std::string big(3 << 20, 'x');  // three buffers
    std::string lines;
    // Passed over piece by piece: nothing in it can count.
    lines += R"({"type":"user","timestamp":")" + ts + R"(","message":{"role":"user","content":")" + big + "\"}}\n";
    // Wanted from its first piece: held whole.
    lines += R"({"usage":{"input_tokens":1},"timestamp":")" + ts + R"(","pad":")" + big + "\"}\n";
    // Wanted only from its last piece: read again from the file.
    lines += R"({"timestamp":")" + ts + R"(","pad":")" + big + R"(","usage":{"input_tokens":10}})" "\n";
    // Long and unreadable: a bad byte deep inside drops the file's totals.
    h.claude_log("long.jsonl", lines + claude_line(ts, 100, 0));
    std::string broken = lines;
    broken[(5 << 20) + 17] = '\xFF';
    h.claude_log("long-broken.jsonl", broken);
    // A multi-byte character across the buffer's edge stays whole.
    std::string edge = R"({"timestamp":")" + ts + R"(","pad":")";
    edge += std::string((1 << 20) - edge.size() - 1, 'y') + "\xE2\x82\xAC" + std::string(1 << 20, 'z');
    edge += R"(","usage":{"input_tokens":1000}})";
    h.claude_log("edge.jsonl", edge);
    // An escaped name cut by the buffer's edge is seen in the next, overlapping piece.
    std::string cut = R"({"timestamp":")" + ts + R"(","pad":")";
    cut += std::string((1 << 20) - 3 - cut.size() - 5, 'y') + R"(","us\u0061ge":{"input_tokens":10000}})";
    h.claude_log("cut.jsonl", cut);
    const auto u = claude(h, 7, 2);
    EXPECT_EQ(u.input_tokens, 11111u);
    EXPECT_EQ(u, reference::claude_usage({h.projects()}, lookback_cutoff_ms(kNow, 7), 7));
}

TEST(ClaudeReader, PassesOverAFolderItCannotOpenWithADebugLine) {
    auto capture = log::install_capture();
    LogHome h;
    h.claude_log("a.jsonl", claude_line(days_ago(1), 1, 0));
    // A folder whose path is longer than the system allows cannot be opened by
    // path, also by root, for whom no permission bit makes a folder unreadable.
    const std::string name(200, 'd');
    std::vector<int> levels{::open(h.projects().c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(::mkdirat(levels.back(), name.c_str(), 0700), 0);
        levels.push_back(::openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(levels.back(), 0);
    }
    const int file = ::openat(levels.back(), "b.jsonl", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    const std::string line = claude_line(days_ago(1), 1000, 0);
    ASSERT_EQ(::write(file, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(file);

    EXPECT_EQ(claude(h).total_tokens, 1u);
    const std::string text = capture.text();
    const auto at = text.find("passed over folder " + h.projects().string() + "/" + name);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(ENAMETOOLONG), at), std::string::npos);
    // Removing it needs the same descent, deepest first.
    ::unlinkat(levels.back(), "b.jsonl", 0);
    for (std::size_t i = levels.size() - 1; i > 0; --i) {
        ::close(levels[i]);
        ::unlinkat(levels[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(levels[0]);
}

TEST(ClaudeReader, LogsAMissingFolderOrHome) {
    auto capture = log::install_capture();
    LogHome h;
    EXPECT_EQ(claude(h, 0), LookbackUsage{.window_days = 1});
    EXPECT_NE(capture.text().find("claude_code lookback: Claude projects dir not found: " + h.projects().string()),
              std::string::npos);
    h.env().set("HOME", "relative/home");
    EXPECT_EQ(claude(h, 400), LookbackUsage{.window_days = 365});
    EXPECT_NE(capture.text().find("claude_code lookback: HOME not set"), std::string::npos);
}

}  // namespace
}  // namespace ledgerlark::local_usage
