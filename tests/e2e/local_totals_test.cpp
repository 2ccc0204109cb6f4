// The main road of a coding-tool user: the program started headless on a HOME
// that holds Claude Code's project logs under both of its config folders, Codex
// sessions and an OpenCode database, with no login file, no key and no Secret
// Service. Every tool's card carries the totals of its own logs; then, with a key
// saved for one API service, that service's figures join them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "e2e/app_harness.hpp"
#include "local_usage/log_home.hpp"
#include "platform/core/time_format.hpp"

using namespace ledgerlark;
using nlohmann::json;
using test::FakeService;
using test::Reply;
using test::RunningApp;

namespace {

constexpr const char* kNoBus = "unix:path=/nonexistent/ledgerlark-test-bus";
constexpr const char* kDeepseekKey = "sk-deepseek-e2e-local-0001";
constexpr int64_t kHourMs = 3'600'000;

std::string hours_ago(double hours) {
    const auto t = std::chrono::system_clock::now() -
                   std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(hours * 3600));
    return platform::format_rfc3339_utc(t);
}

int64_t ms_hours_ago(int64_t hours) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return now.count() - hours * kHourMs;
}

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Claude Code, in the shapes the tool writes (one line per content block, each
// repeating the message id, request id and usage; sub-agent lines without a
// request id). Input counts input + cache creation + cache read.
//   ~/.claude/projects/-home-dev-app/<session>.jsonl
//     msg_A, two lines (text, tool use): 1,200 + 300 + 5,000 in, 150 out, once
//     msg_B: 40 + 0 + 8,000 in, 900 out
//     msg_OLD, 45 days ago: outside the 30-day window
//   ~/.config/claude/projects/-home-dev-other/<session>.jsonl
//     msg_C: 10 + 2,000 + 0 in, 300 out
//     msg_B again (a resumed session's copy): counted once over both folders
//   ~/.config/claude/projects/-home-dev-other/<session>/subagents/agent-a1.jsonl
//     msg_D without a request id: 5 + 0 + 1,000 in, 60 out
// Input 6,500 + 8,040 + 2,010 + 1,005 = 17,555; output 150 + 900 + 300 + 60 = 1,410;
// together 18,965.
constexpr double kClaudeInput = 17555, kClaudeOutput = 1410;

void write_claude_logs(const std::filesystem::path& home) {
    using test::ClaudeUsage;
    using test::claude_block_line;
    const std::string t1 = hours_ago(30), t2 = hours_ago(29), t3 = hours_ago(5), old = hours_ago(45 * 24);
    const std::string user =
        R"({"type":"user","timestamp":")" + t1 + R"(","message":{"role":"user","content":"fix the parser"}})" "\n";
    const ClaudeUsage b{40, 900, 0, 8000};
    write(home / ".claude/projects/-home-dev-app/0b6c1f2e-7a31-4f3e-9c55-1d2e3f4a5b6c.jsonl",
          user + claude_block_line(t1, "msg_A", "req_A", test::kTextBlock, {1200, 150, 300, 5000}) +
              claude_block_line(t1, "msg_A", "req_A", test::kToolUseBlock, {1200, 150, 300, 5000}) +
              claude_block_line(t2, "msg_B", "req_B", test::kTextBlock, b) +
              claude_block_line(old, "msg_OLD", "req_OLD", test::kTextBlock, {1000000, 1000, 0, 0}));
    const auto other = home / ".config/claude/projects/-home-dev-other";
    write(other / "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a.jsonl",
          claude_block_line(t3, "msg_C", "req_C", test::kTextBlock, {10, 300, 2000, 0}) +
              claude_block_line(t2, "msg_B", "req_B", test::kTextBlock, b));
    write(other / "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a/subagents/agent-a1.jsonl",
          test::claude_line_without_request(
              t3, "msg_D", "claude-sonnet-4-5", test::kTextBlock,
              R"({"input_tokens":5,"cache_creation_input_tokens":0,"cache_read_input_tokens":1000,"output_tokens":60})"));
}

// Codex, one session without a login file (local logs only, so no cost): a
// rate-limit-only token_count and two turns. Cached input lies within
// input_tokens and reasoning within output_tokens, as the tool counts them:
// 12,000 + 15,000 = 27,000 in, 700 + 500 = 1,200 out, 28,200 together.
constexpr double kCodexInput = 27000, kCodexOutput = 1200;

void write_codex_session(const std::filesystem::path& home) {
    using test::token_usage;
    const std::string t1 = hours_ago(20), t2 = hours_ago(19);
    write(home / ".codex/sessions/2026/12/16/rollout-2026-12-16T10-00-00-0199b.jsonl",
          test::codex_session_meta(t1, "0199b") + test::codex_turn_context(t1, "gpt-5") + test::codex_rate_limits(t1) +
              test::codex_event(t1, token_usage(12000, 8000, 700, 300, 12700), token_usage(12000, 8000, 700, 300, 12700)) +
              test::codex_event(t2, token_usage(27000, 20000, 1200, 400, 28200), token_usage(15000, 12000, 500, 100, 15500)));
}

// OpenCode's database (table message: id, session_id, time_created,
// time_updated, data as JSON). Input counts input + cache read + cache write,
// output counts output + reasoning; the cost is the assistant messages' own, the
// Zen part that of provider "opencode".
//   a user message: nothing
//   anthropic: 300 + 4,000 + 500 in, 120 + 30 out, $0.0123
//   opencode (Zen): 50 in, 20 out, $0.002
// Input 4,850, output 170, together 5,020; $0.0143, of it $0.002 Zen.
constexpr double kOpencodeInput = 4850, kOpencodeOutput = 170, kOpencodeCost = 0.0143, kOpencodeZen = 0.002;

std::string opencode_message(std::string_view id, std::string_view role, int64_t created, std::string_view provider,
                             std::string_view cost, std::string_view tokens) {
    return fmt::format(
        R"({{"id":"{}","sessionID":"ses_1","role":"{}","time":{{"created":{},"completed":{}}},"modelID":"claude-sonnet-4-5",)"
        R"("providerID":"{}","cost":{},"tokens":{}}})",
        id, role, created, created + 900, provider, cost, tokens);
}

void write_opencode_db(const std::filesystem::path& home) {
    const auto path = home / ".local/share/opencode/opencode.db";
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER "
                           "NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const int64_t t = ms_hours_ago(10);
    const std::pair<std::string, std::string> rows[] = {
        {"msg_u1", opencode_message("msg_u1", "user", t, "anthropic", "0", R"({"input":0,"output":0})")},
        {"msg_a1", opencode_message("msg_a1", "assistant", t + 1000, "anthropic", "0.0123",
                                    R"({"input":300,"output":120,"reasoning":30,"cache":{"read":4000,"write":500}})")},
        {"msg_a2", opencode_message("msg_a2", "assistant", t + 2000, "opencode", "0.002",
                                    R"({"input":50,"output":20,"reasoning":0,"cache":{"read":0,"write":0}})")},
    };
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO message (id, session_id, time_created, time_updated, data) "
                                 "VALUES (?1, 'ses_1', ?2, ?2, ?3)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    int64_t created = t;
    for (const auto& [id, data] : rows) {
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, created);
        sqlite3_bind_text(st, 3, data.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
        created += 1000;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

json card(const json& list, const std::string& id) {
    for (const auto& c : list)
        if (c["provider_id"] == id) return c;
    ADD_FAILURE() << "no card " << id << " in " << list.dump(2);
    return json::object();
}

// The card's quota rows by type.
std::map<std::string, double> rows_of(const json& c) {
    std::map<std::string, double> out;
    for (const auto& q : c.value("quotas", json::array()))
        if (q["used"].is_number()) out[q["quota_type"]] = q["used"];
    return out;
}

void expect_totals(const json& c, const std::string& id, double input, double output) {
    SCOPED_TRACE(id);
    auto rows = rows_of(c);
    EXPECT_TRUE(c["error"].is_null()) << c.dump(2);
    EXPECT_TRUE(c["billing"].is_null());
    EXPECT_EQ(rows[id + "_lookback_window_days"], 30);
    EXPECT_EQ(rows[id + "_lookback_input_tokens"], input);
    EXPECT_EQ(rows[id + "_lookback_output_tokens"], output);
    EXPECT_EQ(rows[id + "_lookback_tokens"], input + output);
    EXPECT_TRUE(c["last_fetched_at"].is_string());
}

void expect_tool_cards(const json& list) {
    expect_totals(card(list, "claude_code"), "claude_code", kClaudeInput, kClaudeOutput);
    expect_totals(card(list, "codex"), "codex", kCodexInput, kCodexOutput);
    const auto opencode = card(list, "opencode");
    expect_totals(opencode, "opencode", kOpencodeInput, kOpencodeOutput);
    auto rows = rows_of(opencode);
    EXPECT_NEAR(rows["opencode_lookback_cost_usd"], kOpencodeCost, 1e-12);
    EXPECT_NEAR(rows["opencode_lookback_cost_zen"], kOpencodeZen, 1e-12);
}

TEST(LocalTotals, EveryCodingToolsCardCarriesItsLogsTotalsWithoutAnyLogin) {
    FakeService services;
    // Would answer any usage call; none may go out without a login.
    services.on("GET", "/api/oauth/usage", Reply::json(200, R"({"five_hour":{"utilization":42,"resets_at":null}})"));
    services.on("GET", "/user/balance",
                Reply::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",)"
                                 R"("total_balance":"7.25","granted_balance":"0","topped_up_balance":"7.25"}]})"));

    // Logs first, then the program on them.
    RunningApp first(services, {{"DBUS_SESSION_BUS_ADDRESS", kNoBus}});
    write_claude_logs(first.home());
    write_codex_session(first.home());
    write_opencode_db(first.home());
    ASSERT_FALSE(std::filesystem::exists(first.home() / ".claude/.credentials.json"));

    const json refreshed = first.ok("refresh_all_providers");
    expect_tool_cards(refreshed);
    const json listed = first.ok("fetch_all_providers");
    EXPECT_EQ(listed, refreshed);
    // Claude Code without a login: the card shows its totals, the status says it
    // reads local logs, and the usage service was never asked.
    const auto claude = card(listed, "claude_code");
    EXPECT_TRUE(claude["credential"]["configured"].get<bool>()) << claude.dump(2);
    EXPECT_EQ(claude["credential"]["auth_mode"], "local") << claude.dump(2);
    EXPECT_EQ(rows_of(claude).count("claude_code_five_hour"), 0u);
    expect_totals(first.ok("refresh_provider", {{"providerId", "claude_code"}}), "claude_code", kClaudeInput,
                  kClaudeOutput);
    for (const auto& r : services.requests()) EXPECT_NE(r.path, "/api/oauth/usage") << "sent without a token";
    // No key anywhere: an API service's card has nothing and says why.
    const auto deepseek_before = card(listed, "deepseek");
    EXPECT_EQ(deepseek_before["error"], "No credential configured — open Settings to connect");
    EXPECT_TRUE(deepseek_before["quotas"].empty());
    const std::string log = first.log();
    EXPECT_NE(log.find("claude_code: no OAuth token — local lookback only"), std::string::npos) << log;
    EXPECT_EQ(log.find("Fetch claude_code failed"), std::string::npos) << log;
    first.stop();

    // Second pass on the same HOME, with the test's Secret Service: a key saved
    // for DeepSeek brings its balance, and the tools' totals stay.
    RunningApp second(services, first);
    ASSERT_EQ(second.ok("save_credential", {{"providerId", "deepseek"}, {"credential", kDeepseekKey}}), nullptr);
    const json deepseek = second.ok("refresh_provider", {{"providerId", "deepseek"}});
    EXPECT_TRUE(deepseek["error"].is_null()) << deepseek.dump(2);
    EXPECT_TRUE(deepseek["credential"]["configured"].get<bool>());
    bool balance = false;
    for (const auto& q : deepseek["quotas"]) balance = balance || q["used"] == 7.25;
    EXPECT_TRUE(balance) << deepseek.dump(2);
    bool sent_with_key = false;
    for (const auto& r : services.requests())
        sent_with_key = sent_with_key || (r.path == "/user/balance" &&
                                          r.header("Authorization") == std::string("Bearer ") + kDeepseekKey);
    EXPECT_TRUE(sent_with_key);

    const json list = second.ok("refresh_all_providers");
    expect_tool_cards(list);
    EXPECT_EQ(card(list, "deepseek")["quotas"], deepseek["quotas"]);
}

}  // namespace
