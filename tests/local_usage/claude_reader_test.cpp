#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_home.hpp"
#include "local_usage/lookback.hpp"
#include "local_usage/reference/reference_readers.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

using namespace test;

LookbackUsage claude(const FakeHome& h, uint32_t days = 7, unsigned threads = 1) {
    return claude_local_usage(days, h.ctx(threads));
}

TEST(ClaudeReader, ChoosesTheUsageBlockAndCountsCacheTokensAsInput) {
    FakeHome h;
    const std::string ts = days_ago(1);
    h.claude("proj-a/s1.jsonl",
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

TEST(ClaudeReader, WrongKindsMakeTheLineUnreadable) {
    FakeHome h;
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
    h.claude("p/x.jsonl", lines);
    EXPECT_EQ(claude(h).total_tokens, 2u);
}

TEST(ClaudeReader, ReadsEveryJsonlFileAndOnlyThose) {
    FakeHome h;
    const std::string line = claude_line(days_ago(1), 1, 0);
    h.claude("a.jsonl", line);
    h.claude("deep/er/still/b.jsonl", line);
    h.claude("c.x.jsonl", line);
    set_mtime(h.claude("old.jsonl", line), kNow - std::chrono::hours(24 * 400));  // no filter on the file time
    h.claude(".jsonl", line);       // no extension: a hidden name
    h.claude("d.JSONL", line);
    h.claude("e.jsonl.bak", line);
    h.claude("f.json", line);
    h.write(".claude/loose.jsonl", line);  // outside projects
    h.claude("bad.jsonl", line + "\xC3\x28\n");
    h.write("other/g.jsonl", line);
    std::filesystem::create_symlink(h.path("other/g.jsonl"), h.projects() / "link.jsonl");
    std::filesystem::create_directory_symlink(h.path("other"), h.projects() / "linked-dir");
    ASSERT_EQ(::mkfifo((h.projects() / "pipe.jsonl").c_str(), 0600), 0);
    EXPECT_EQ(claude(h).total_tokens, 4u);
    EXPECT_EQ(claude(h, 7, 4).total_tokens, 4u);
}

TEST(ClaudeReader, StreamsLinesLongerThanTheBuffer) {
    FakeHome h;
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
    h.claude("long.jsonl", lines + claude_line(ts, 100, 0));
    std::string broken = lines;
    broken[(5 << 20) + 17] = '\xFF';
    h.claude("long-broken.jsonl", broken);
    // A multi-byte character across the buffer's edge stays whole.
    std::string edge = R"({"timestamp":")" + ts + R"(","pad":")";
    edge += std::string((1 << 20) - edge.size() - 1, 'y') + "\xE2\x82\xAC" + std::string(1 << 20, 'z');
    edge += R"(","usage":{"input_tokens":1000}})";
    h.claude("edge.jsonl", edge);
    // An escaped name cut by the buffer's edge is seen in the next, overlapping piece.
    std::string cut = R"({"timestamp":")" + ts + R"(","pad":")";
    cut += std::string((1 << 20) - 3 - cut.size() - 5, 'y') + R"(","us\u0061ge":{"input_tokens":10000}})";
    h.claude("cut.jsonl", cut);
    const auto u = claude(h, 7, 2);
    EXPECT_EQ(u.input_tokens, 11111u);
    EXPECT_EQ(u, reference::claude_usage(h.projects(), lookback_cutoff_ms(kNow, 7), 7));
}

TEST(ClaudeReader, LogsAMissingFolderOrHome) {
    auto capture = log::install_capture();
    FakeHome h;
    EXPECT_EQ(claude(h, 0), LookbackUsage{.window_days = 1});
    EXPECT_NE(capture.text().find("claude_code lookback: Claude projects dir not found: " + h.projects().string()),
              std::string::npos);
    h.env.set("HOME", "relative/home");
    EXPECT_EQ(claude(h, 400), LookbackUsage{.window_days = 365});
    EXPECT_NE(capture.text().find("claude_code lookback: HOME not set"), std::string::npos);
}

}  // namespace
}  // namespace ledgerlark::local_usage
