// The fast readers against the plain reference readers, on real-shaped logs and on
// copies broken in the ways real logs break: cut-off lines, members of the wrong
// kind, stray bytes, escaped names, array-form records.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <random>

#include "log_home.hpp"
#include "local_usage/lookback.hpp"
#include "local_usage/record_cache.hpp"
#include "local_usage/reference/reference_readers.hpp"

namespace ledgerlark::local_usage {
namespace {

using namespace test;

// A response of one to three lines from a small pool of ids, so that responses
// repeat within and across files; now and then its lines disagree on the usage.
std::string claude_response(std::mt19937& rng, const std::string& ts) {
    const unsigned k = rng() % 40;
    const std::string message_id = "msg_" + std::to_string(k), request_id = "req_" + std::to_string(k);
    const ClaudeUsage usage{k * 7, k * 3 + 1, k * 100, k * 1000};
    const std::string_view blocks[] = {kThinkingBlock, kTextBlock, kToolUseBlock};
    std::string out;
    for (unsigned i = 0, n = 1 + rng() % 3; i < n; ++i) {
        ClaudeUsage u = usage;
        if (rng() % 8 == 0) u.out = rng() % 500;
        out += claude_block_line(ts, message_id, request_id, blocks[i], u);
    }
    return out;
}

std::vector<std::string> claude_lines(std::mt19937& rng) {
    const std::string ts = days_ago(double(rng() % 100) / 10);
    const auto n = [&] { return std::to_string(rng() % 5000); };
    return {
        claude_line(ts, rng() % 100, rng() % 1000, rng() % 50000, rng() % 100000),
        R"({"parentUuid":null,"type":"user","timestamp":")" + ts +
            R"(","message":{"role":"user","content":[{"type":"tool_result","content":"line\nnext \"quoted\" \u001b[0m"}]}})" "\n",
        R"({"type":"assistant","timestamp":")" + ts + R"(","message":{"id":"m","role":"assistant","model":"x","usage":{"input_tokens":)" +
            n() + R"(,"output_tokens":)" + n() + R"(,"service_tier":"standard"}},"requestId":"r"})" "\n",
        claude_response(rng, ts),
        R"({"type":"summary","summary":"Fixing the usage parser","leafUuid":"u"})" "\n",
        R"(["assistant",")" + ts + R"(",["assistant",[)" + n() + "," + n() + R"(,0,0]]])" "\n",
        R"({"timestamp":")" + ts + R"(","usage":{"input_tokens":)" + n() + "}}\n",
        R"({"timestamp":")" + ts + R"(","type":"assistant","message":{"role":"assistant","usage":{"input_tokens":)" + n() +
            R"(}},"type":"user"})" "\n",
        // A response of the same pool without a request id, counts given as null.
        claude_line_without_request(ts, "msg_" + std::to_string(rng() % 40), "deepseek-v4-flash", kTextBlock,
                                    R"({"input_tokens":)" + n() + R"(,"output_tokens":)" + n() +
                                        R"(,"cache_creation_input_tokens":null,"cache_read_input_tokens":)" +
                                        (rng() % 2 ? n() : "null") + "}"),
        R"({"type":"assistant","timestamp":")" + ts + R"(","message":{"id":"","role":"assistant","usage":{"input_tokens":)" +
            n() + R"(,"output_tokens":null}},"requestId":"req_)" + std::to_string(rng() % 3) + R"("})" "\n",
        // A response of the pool that consulted an advisor (one model or two),
        // its iterations beside the top-level counts.
        claude_line_without_request(
            ts, "msg_" + std::to_string(rng() % 40), "claude-sonnet-4-6", kTextBlock,
            R"({"input_tokens":)" + n() + R"(,"output_tokens":)" + n() + R"(,"iterations":[{"type":"message","input_tokens":)" +
                n() + R"(,"output_tokens":)" + n() + R"(},{"type":"advisor_message","model":"claude-opus-4-8","input_tokens":)" +
                n() + R"(,"cache_read_input_tokens":)" + n() + R"(,"output_tokens":)" + n() + "}" +
                (rng() % 3 ? "" : R"(,{"type":"advisor_message","model":"claude-opus-4-7","input_tokens":)" + n() + "}") +
                "]}"),
    };
}

std::vector<std::string> codex_lines(std::mt19937& rng, uint64_t& cum) {
    const std::string ts = rng() % 4 == 0 ? days_ago(10) : days_ago(double(rng() % 60) / 10);
    const uint64_t in = rng() % 3000, out = rng() % 800;
    cum += in + out;
    return {
        codex_event(ts, token_usage(cum / 2, cum / 5, cum - cum / 2, cum / 9, cum),
                    token_usage(in, in / 3, out, out / 4, in + out)),
        codex_event(ts, token_usage(0, 0, 0, 0, cum), ""),
        codex_event(ts, token_usage(0, 0, 0, 0, cum), token_usage(0, 0, 0, 0, 0)),
        R"({"timestamp":")" + ts + R"(","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"token_count"}]}})" "\n",
        R"({"timestamp":")" + ts + R"(","type":"event_msg","payload":{"type":"agent_message","message":"done"}})" "\n",
        R"([")" + ts + R"(","event_msg",["token_count",[[0,0,0,0,)" + std::to_string(cum) + "],[" + std::to_string(in) +
            ",0,0,0," + std::to_string(in) + "]]]]\n",
        codex_rate_limits(ts),
        codex_turn_context(ts, std::array{"gpt-5-codex", "gpt-5-mini", "gpt-5.1-codex-max", "o9-unknown", "gpt-5.6-luna",
                                          "gpt-5.5"}[rng() % 6]),
        // a request above the long-context threshold
        codex_event(ts, token_usage(cum / 2 + 300000, cum / 5, cum - cum / 2, 0, cum + 300000),
                    token_usage(272000 + in, in, out, 0, 272000 + in + out)),
        codex_meta(ts, rng() % 2),
        // the total falls: a new baseline
        codex_event(ts, token_usage(in, 0, out, 0, in + out), token_usage(in, 0, out, 0, in + out)),
        // a response's record, of one of a few threads, some with an ordinal, some
        // repeated by the next mirror
        [&] {
            const std::string thread = "T" + std::to_string(rng() % 3), u = token_usage(in, in / 3, out, out / 4, in + out);
            std::string r = codex_record(ts, {thread, "turn", rng() % 8 ? "resp_" + std::to_string(rng() % 30) : "", u, u,
                                              token_usage(cum, cum / 3, cum / 2, 0, cum)});
            if (rng() % 3 == 0) r = with_ordinal(r, rng() % 40);
            return rng() % 2 ? r + codex_event(ts, token_usage(cum, 0, 0, 0, cum), u) : r;
        }(),
        with_ordinal(codex_event(ts, token_usage(0, 0, 0, 0, cum), token_usage(in, 0, out, 0, in + out)), rng() % 40),
        codex_session_meta(ts, "T" + std::to_string(rng() % 3),
                           rng() % 2 ? spawned_by("T0") + R"(,"subagent_history_start_ordinal":)" + std::to_string(rng() % 40)
                                     : R"("forked_from_id":"T1","source":"cli")"),
    };
}

// One of the ways a line gets broken.
std::string mutate(std::string line, std::mt19937& rng) {
    if (line.size() < 4) return line;
    const size_t at = rng() % (line.size() - 1);
    switch (rng() % 9) {
        case 0: return line.substr(0, at) + "\n";                       // cut off
        case 1: line.insert(at, "\xFF"); return line;                    // a bad byte: the file goes
        case 2: {                                                        // a number of another kind
            const size_t d = line.find_first_of("0123456789", at);
            if (d == std::string::npos) return line;
            static const char* repl[] = {"\"7\"", "null", "-1", "1.5", "1e3", "18446744073709551616", "-0", "true"};
            return line.substr(0, d) + repl[rng() % 8] + line.substr(d + 1);
        }
        case 3: {                                                        // a text of another kind
            const size_t q = line.find("\":\"", at);
            if (q == std::string::npos) return line;
            const size_t end = line.find('"', q + 3);
            return line.substr(0, q + 2) + (rng() % 2 ? "42" : "{}") + line.substr(end + 1);
        }
        case 4: {                                                        // an escaped name
            static const std::string_view names[] = {"usage", "token_count", "message", "requestId"};
            for (size_t i = 0, first = rng() % 4; i < 4; ++i) {
                const std::string_view name = names[(first + i) % 4];
                const size_t p = line.find(name);
                if (p != std::string::npos) return line.substr(0, p) + "\\u00" + fmt::format("{:02x}", line[p]) + line.substr(p + 1);
            }
            return line;
        }
        case 5: return "\xEF\xBB\xBF" + line;                            // a byte order mark
        case 6: return "\xC2\xA0 " + line.substr(0, line.size() - 1) + "\r\n";  // odd white space
        case 7: {                                                        // a repeated member
            const size_t b = line.find('{');
            return b == std::string::npos ? line : line.substr(0, b + 1) + R"("type":null,)" + line.substr(b + 1);
        }
        default: {                                                       // deep unknown nesting
            const size_t b = line.find('{');
            return b == std::string::npos ? line
                                          : line.substr(0, b + 1) + R"("x":)" + std::string(1500, '[') +
                                                std::string(1500, ']') + "," + line.substr(b + 1);
        }
    }
}

class Equivalence : public ::testing::TestWithParam<int> {};

TEST_P(Equivalence, FastReadersMatchTheReference) {
    std::mt19937 rng{static_cast<unsigned>(GetParam())};
    LogHome h;
    std::string previous_codex;
    // Each file's path and its Codex total so far, for the lines added later.
    std::vector<std::filesystem::path> claude_paths, codex_paths;
    std::vector<uint64_t> cums;
    const auto add_lines = [&](std::string& claude, std::string& codex, uint64_t& cum, int count) {
        for (int i = 0; i < count; ++i) {
            auto lines = claude_lines(rng);
            auto line = lines[rng() % lines.size()];
            claude += rng() % 6 == 0 ? mutate(line, rng) : line;
            auto events = codex_lines(rng, cum);
            auto event = events[rng() % events.size()];
            codex += rng() % 6 == 0 ? mutate(event, rng) : event;
        }
    };
    for (int f = 0; f < 24; ++f) {
        std::string claude, codex;
        uint64_t cum = 0;
        // A subagent replaying events within its first second, a fork copying the
        // previous file's lines, a paginated sub-agent or a thread of the current
        // tool.
        if (f % 6 == 1) {
            codex = codex_meta(days_ago(0.5), true) +
                    codex_event(iso(kNow - std::chrono::hours(12) + std::chrono::milliseconds(300)),
                                token_usage(500, 100, 50, 0, 550), "");
        } else if (f % 6 == 2) {
            codex = previous_codex;
        } else if (f % 6 == 3) {
            codex = with_ordinal(codex_session_meta(days_ago(0.5), "T" + std::to_string(f % 3),
                                                    spawned_by("T0") + R"(,"subagent_history_start_ordinal":20)"),
                                 0);
        } else if (f % 6 == 4) {
            codex = codex_session_meta(days_ago(0.5), "T" + std::to_string(f % 3),
                                       f % 4 ? R"("source":"cli")" : R"("forked_from_id":"T2",)" + spawned_by("T2"));
        }
        add_lines(claude, codex, cum, 40);
        if (rng() % 3 == 0) claude.pop_back();  // no final line feed
        if (f % 3 == 0)
            claude_paths.push_back(
                h.write(fmt::format(".config/claude/projects/p{}/s{}/subagents/agent-{}.jsonl", f % 5, f, f), claude));
        else
            claude_paths.push_back(h.claude_log(fmt::format("p{}/s{}.jsonl", f % 5, f), claude));
        const auto p = f % 7 == 3 ? h.write(fmt::format(".codex/archived_sessions/rollout-{}.jsonl", f), codex)
                                  : h.codex_session(fmt::format("2025/06/{:02}/rollout-{}.jsonl", f % 28 + 1, f), codex);
        if (f % 4 == 0) set_mtime(p, kNow - std::chrono::hours(24 * 9));
        codex_paths.push_back(p);
        cums.push_back(cum);
        previous_codex = codex;
    }
    // The look-back keeps each file's records and reads a grown file on from
    // where it grew (a line cut at the end is read again once complete).
    LookbackCache cache;
    const auto compare = [&](std::string_view stage) {
        for (uint32_t days : {1u, 7u}) {
            const int64_t cutoff = lookback_cutoff_ms(kNow, days);
            const auto claude_ref =
                reference::claude_usage({h.path(".config/claude/projects"), h.projects()}, cutoff, days);
            const auto codex_ref = reference::codex_usage(h.path(".codex"), cutoff, true, days);
            EXPECT_GT(claude_ref.total_tokens, 0u);
            EXPECT_GT(codex_ref.total_tokens, 0u);
            for (unsigned threads : {1u, 4u}) {
                EXPECT_EQ(claude_local_usage(days, h.ctx(threads)), claude_ref) << stage << days << " days, " << threads;
                EXPECT_EQ(codex_local_usage(days, h.ctx(threads), machine::CodexAuthMode::apikey_openai), codex_ref)
                    << stage << days << " days, " << threads;
            }
            const ReadContext cached{h.env(), h.clock, 2, &cache};
            EXPECT_EQ(claude_local_usage(days, cached), claude_ref) << stage << days << " days, cached";
            EXPECT_EQ(codex_local_usage(days, cached, machine::CodexAuthMode::apikey_openai), codex_ref)
                << stage << days << " days, cached";
        }
    };
    compare("first read, ");
    for (int round = 0; round < 2; ++round) {
        for (size_t f = 0; f < codex_paths.size(); ++f) {
            std::string claude, codex;
            add_lines(claude, codex, cums[f], 1 + int(rng() % 8));
            if (rng() % 4 == 0) codex.resize(codex.size() - 1 - rng() % 20);  // cut, completed next round or never
            std::ofstream(claude_paths[f], std::ios::app | std::ios::binary) << claude;
            std::ofstream(codex_paths[f], std::ios::app | std::ios::binary) << codex;
        }
        compare(round ? "second growth, " : "first growth, ");
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Equivalence, ::testing::Range(1, 9));

}  // namespace
}  // namespace ledgerlark::local_usage
