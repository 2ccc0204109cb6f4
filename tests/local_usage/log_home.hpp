#pragma once
// A fake HOME for the log readers with a fixed clock, and helpers that write
// real-shaped log lines.
#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "local_usage/lookback.hpp"
#include "local_usage/tree_walk.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/time_format.hpp"
#include "support/fake_home.hpp"
#include "support/files.hpp"

namespace ledgerlark::test {

// 2025-06-15T00:00:00Z
inline const platform::SystemTime kNow{std::chrono::seconds(1749945600)};

inline std::string iso(platform::SystemTime t) { return platform::format_rfc3339_utc(t); }
inline std::string days_ago(double days) {
    return iso(kNow - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(days * 86400)));
}

// A real clock an hour ahead: every file's and folder's time stamps count as old
// enough to trust at once (see FolderListings::kTrustAfterNs).
inline local_usage::FolderListings::Clock trusting_clock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
            .count();
    };
}

struct LogHome : FakeHome {
    platform::ManualClock clock{kNow};
    local_usage::ReadContext ctx(unsigned threads = 1) const { return {env(), clock, threads}; }
};

// A Codex token_count event; `total` and `last` are TokenUsage JSON or "".
inline std::string codex_event(std::string_view ts, std::string_view total, std::string_view last) {
    std::string info;
    if (!total.empty()) info += fmt::format(R"("total_token_usage":{})", total);
    if (!last.empty()) info += fmt::format(R"({}"last_token_usage":{})", info.empty() ? "" : ",", last);
    return fmt::format(R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":{{{}}}}}}})",
                       ts, info) + "\n";
}

// A session_meta line; `subagent` makes it a spawned subagent's.
inline std::string codex_meta(std::string_view ts, bool subagent) {
    const std::string source =
        subagent ? R"({"subagent":{"thread_spawn":{"parent_thread_id":"0199a","depth":1}}})" : R"("cli")";
    return fmt::format(
        R"({{"timestamp":"{}","type":"session_meta","payload":{{"id":"0199b","timestamp":"{}","cwd":"/home/dev/app","originator":"codex_cli_rs","cli_version":"0.46.0","instructions":null,"source":{}}}}})",
        ts, ts, source) + "\n";
}

// A turn_context line naming the model of the turns that follow.
inline std::string codex_turn_context(std::string_view ts, std::string_view model) {
    return fmt::format(
        R"({{"timestamp":"{}","type":"turn_context","payload":{{"cwd":"/home/dev/app","approval_policy":"on-request","sandbox_policy":{{"type":"workspace-write"}},"model":"{}","effort":"medium","summary":"auto"}}}})",
        ts, model) + "\n";
}

// A token_count event carrying only rate limits.
inline std::string codex_rate_limits(std::string_view ts) {
    return fmt::format(
        R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":null,"rate_limits":{{"primary":{{"used_percent":3.0,"window_minutes":300}}}}}}}})",
        ts) + "\n";
}

inline std::string token_usage(uint64_t in, uint64_t cached, uint64_t out, uint64_t reasoning, uint64_t total) {
    return fmt::format(
        R"({{"input_tokens":{},"cached_input_tokens":{},"output_tokens":{},"reasoning_output_tokens":{},"total_tokens":{}}})",
        in, cached, out, reasoning, total);
}

// A token_usage_record line as the current tool writes one per response with
// usage (codex-rs RolloutLine: timestamp, an ordinal in paginated rollouts, then
// the item tagged "token_usage_record"; TokenUsageRecord: thread_id, turn_id,
// session_id, root_turn_id, response_id, usage, turn_token_usage,
// thread_token_usage; usage carries cache_write_input_tokens too).
struct CodexRecord {
    std::string_view thread, turn, response;
    std::string usage, turn_usage, thread_usage;  // TokenUsage JSON
};
inline std::string codex_record(std::string_view ts, const CodexRecord& r) {
    std::string usage = r.usage;
    usage.insert(usage.find(R"(,"output_tokens")"), R"(,"cache_write_input_tokens":0)");
    return fmt::format(
        R"({{"timestamp":"{}","type":"token_usage_record","payload":{{"thread_id":"{}","turn_id":"{}","session_id":"{}","root_turn_id":"{}","response_id":"{}","usage":{},"turn_token_usage":{},"thread_token_usage":{}}}}})",
        ts, r.thread, r.turn, r.thread, r.turn, r.response, usage, r.turn_usage, r.thread_usage) + "\n";
}

// The line with its place in a paginated rollout ("ordinal" after the timestamp).
inline std::string with_ordinal(std::string line, uint64_t ordinal) {
    line.insert(line.find(R"(,"type":")"), fmt::format(R"(,"ordinal":{})", ordinal));
    return line;
}

// A session_meta line of the current tool. `extra`: members added to the payload,
// e.g. a fork's forked_from_id, a sub-agent's source and history mode.
inline std::string codex_session_meta(std::string_view ts, std::string_view id, std::string_view extra = R"("source":"cli")") {
    return fmt::format(
        R"({{"timestamp":"{}","type":"session_meta","payload":{{"id":"{}","session_id":"{}","timestamp":"{}","cwd":"/home/dev/app","originator":"codex_cli_rs","cli_version":"0.153.4","model_provider":"openai",{}}}}})",
        ts, id, id, ts, extra) + "\n";
}
// The source of a sub-agent spawned by `parent` (spawn_agent).
inline std::string spawned_by(std::string_view parent) {
    return fmt::format(R"("source":{{"subagent":{{"thread_spawn":{{"parent_thread_id":"{}","depth":1}}}}}},"thread_source":"subagent")",
                       parent);
}

// A Claude Code assistant line with its message usage.
inline std::string claude_line(std::string_view ts, uint64_t in, uint64_t out, uint64_t cache_create = 0,
                               uint64_t cache_read = 0) {
    return fmt::format(
        R"({{"type":"assistant","timestamp":"{}","message":{{"role":"assistant","content":[{{"type":"text","text":"ok"}}],"usage":{{"input_tokens":{},"output_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{}}}}}}})",
        ts, in, out, cache_create, cache_read) + "\n";
}

// One line of a Claude Code response as the tool writes it: one content block per
// line, each line repeating the message id, the request id and the usage.
struct ClaudeUsage {
    uint64_t in = 0, out = 0, cache_create = 0, cache_read = 0;
};
inline std::string claude_block_line(std::string_view ts, std::string_view message_id, std::string_view request_id,
                                     std::string_view block, ClaudeUsage u) {
    return fmt::format(
        R"({{"parentUuid":"p-1","isSidechain":false,"userType":"external","cwd":"/home/dev/app","sessionId":"s-1",)"
        R"("version":"1.0.98","type":"assistant","message":{{"id":"{}","type":"message","role":"assistant",)"
        R"("model":"claude-sonnet-4-20250514","content":[{}],"stop_reason":null,"stop_sequence":null,)"
        R"("usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},)"
        R"("cache_creation":{{"ephemeral_5m_input_tokens":{},"ephemeral_1h_input_tokens":0}},"output_tokens":{},)"
        R"("service_tier":"standard"}}}},"requestId":"{}","uuid":"u-{}","timestamp":"{}"}})",
        message_id, block, u.in, u.cache_create, u.cache_read, u.cache_create, u.out, request_id, message_id, ts) + "\n";
}
// A line of a response as Claude Code writes it without a request id (its
// sub-agent and thinking transports, other services' Anthropic-compatible
// endpoints): the same shape without "requestId"; `usage` is the usage JSON.
inline std::string claude_line_without_request(std::string_view ts, std::string_view message_id, std::string_view model,
                                               std::string_view block, std::string_view usage) {
    return fmt::format(
        R"({{"parentUuid":"p-1","isSidechain":true,"userType":"external","cwd":"/home/dev/app","sessionId":"s-1",)"
        R"("version":"2.1.245","agentId":"a3f9c2e","type":"assistant","message":{{"id":"{}","type":"message","role":"assistant",)"
        R"("model":"{}","content":[{}],"stop_reason":null,"stop_sequence":null,"usage":{}}},)"
        R"("uuid":"u-{}","timestamp":"{}"}})",
        message_id, model, block, usage, message_id, ts) + "\n";
}

inline constexpr std::string_view kThinkingBlock = R"({"type":"thinking","thinking":"Look at the parser.","signature":"EqQB"})";
inline constexpr std::string_view kTextBlock = R"({"type":"text","text":"I'll read the file."})";
inline constexpr std::string_view kToolUseBlock =
    R"({"type":"tool_use","id":"toolu_01","name":"Read","input":{"file_path":"/home/dev/app/parse.py"}})";

}  // namespace ledgerlark::test
