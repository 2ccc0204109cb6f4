#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <fstream>

#include "log_home.hpp"
#include "local_usage/codex_pricing.hpp"
#include "local_usage/lookback.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/record_cache.hpp"
#include "local_usage/reference/reference_readers.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

using namespace test;
using machine::CodexAuthMode;

LookbackUsage codex(const LogHome& h, uint32_t days = 7, std::optional<CodexAuthMode> mode = std::nullopt) {
    return codex_local_usage(days, h.ctx(), mode);
}

TEST(CodexReader, CountsLastUsageAgainstTheCumulativeBaseline) {
    LogHome h;
    // The tool's form: cached tokens within input_tokens, reasoning within
    // output_tokens, total_tokens = input + output.
    h.codex_session("2025/06/14/rollout-a.jsonl",
            codex_event(days_ago(1), token_usage(60, 20, 40, 10, 100), token_usage(60, 20, 40, 10, 100)) +
                codex_event(days_ago(0.9), token_usage(160, 50, 90, 30, 250), token_usage(100, 30, 50, 20, 150)) +
                // Repeats the cumulative count with an empty last usage: adds nothing.
                codex_event(days_ago(0.8), token_usage(160, 50, 90, 30, 250), token_usage(0, 0, 0, 0, 0)));
    const auto u = codex(h);
    EXPECT_EQ(u.input_tokens, 160u);
    EXPECT_EQ(u.output_tokens, 90u);
    EXPECT_EQ(u.total_tokens, 250u);
    EXPECT_EQ(u.window_days, 7u);
    EXPECT_EQ(u.cost_usd, 0);
}

TEST(CodexReader, CountsARolloutAsTheToolDoes) {
    LogHome h;
    const std::string t1 = days_ago(0.5), t2 = days_ago(0.4);
    // Two turns of a session as the tool writes it: a token_count without info
    // (rate limits only) and two with the turn's and the session's usage.
    h.codex_session("2025/06/14/rollout-2025-06-14T12-00-00-5f0c.jsonl",
            R"({"timestamp":")" + t1 + R"(","type":"session_meta","payload":{"id":"5f0c","cwd":"/home/dev/app","originator":"codex_cli_rs","cli_version":"0.46.0"}})" "\n"
            R"({"timestamp":")" + t1 + R"(","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"fix the parser"}]}})" "\n"
            R"({"timestamp":")" + t1 + R"(","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"primary":{"used_percent":3.0,"window_minutes":300}}}})" "\n" +
                codex_event(t1, token_usage(20000, 15000, 1500, 800, 21500), token_usage(20000, 15000, 1500, 800, 21500)) +
                R"({"timestamp":")" + t2 + R"(","type":"event_msg","payload":{"type":"agent_message","message":"Done."}})" "\n" +
                codex_event(t2, token_usage(52000, 45000, 2933, 1420, 54933), token_usage(32000, 30000, 1433, 620, 33433)));
    // 20,000 + 32,000 in, 1,500 + 1,433 out: the 54,933 the tool reports, not
    // the 101,353 that adding the cached and reasoning parts again would give.
    const auto u = codex(h, 7, CodexAuthMode::apikey_openai);
    EXPECT_EQ(u.input_tokens, 52000u);
    EXPECT_EQ(u.output_tokens, 2933u);
    EXPECT_EQ(u.total_tokens, 54933u);
    // No turn_context: priced as gpt-5, (52,000 - 45,000) uncached and 45,000
    // cached input at $1.25 and $0.125, 2,933 output at $10 per million.
    EXPECT_DOUBLE_EQ(u.cost_usd, (7000 * 1.25 + 45000 * 0.125 + 2933 * 10) / 1e6);
    EXPECT_EQ(u, reference::codex_usage(h.path(".codex"), lookback_cutoff_ms(kNow, 7), true, 7));
}

// The shapes the tool writes: re-emitted and byte-identical events, rate-limit
// events without info, a subagent replaying its parent, a fork copying it, an
// archived copy, a falling total, models switching within a file.
TEST(CodexReader, CountsEachTurnOnceAsTheToolWritesIt) {
    auto capture = log::install_capture();
    LogHome h;
    using std::chrono::milliseconds;
    const std::string t0 = days_ago(1), t1 = days_ago(0.9), t2 = days_ago(0.8), t3 = days_ago(0.7);
    const std::string e2 = codex_event(t1, token_usage(1000, 800, 200, 50, 1200), token_usage(1000, 800, 200, 50, 1200));
    const std::string e4 = codex_event(t3, token_usage(3000, 2500, 500, 100, 3500), token_usage(2000, 1700, 300, 50, 2300));
    // The parent: 1000/800/200 for its first turn, growth 2000/1700/300 for the next.
    const std::string parent = codex_meta(t0, false) + codex_turn_context(t0, "gpt-5-codex") + codex_rate_limits(t1) +
                               e2 + e2 +  // repeated byte for byte
                               // the next turn opens by repeating the last info
                               codex_event(t2, token_usage(1000, 800, 200, 50, 1200), token_usage(1000, 800, 200, 50, 1200)) +
                               codex_rate_limits(t3) + e4;
    h.codex_session("2025/06/14/rollout-parent.jsonl", parent);
    // The subagent replays the parent's events within a second of its start; its
    // own turn is the growth over them: 1000/500/200 on gpt-5-mini.
    const auto s0 = kNow - std::chrono::hours(12);
    const auto at = [&](milliseconds d) { return iso(s0 + d); };
    h.codex_session("2025/06/14/rollout-sub.jsonl",
                    codex_meta(at(milliseconds(0)), true) + codex_turn_context(at(milliseconds(100)), "gpt-5-mini") +
                        codex_event(at(milliseconds(200)), token_usage(1000, 800, 200, 50, 1200), "") +
                        codex_event(at(milliseconds(900)), token_usage(3000, 2500, 500, 100, 3500), "") +
                        codex_event(at(milliseconds(60000)), token_usage(4000, 3000, 700, 150, 4700),
                                    token_usage(1000, 500, 200, 50, 1200)));
    // A fork copies the parent verbatim, then adds 600/400/100 of its own.
    h.codex_session("2025/06/15/rollout-fork.jsonl",
                    parent + codex_event(days_ago(0.2), token_usage(3600, 2900, 600, 120, 4200), token_usage(600, 400, 100, 20, 700)));
    // The parent archived as well, and an archived session on a model the price
    // list does not know (counted, not priced): 100/0/50.
    h.write(".codex/archived_sessions/rollout-parent.jsonl", parent);
    h.write(".codex/archived_sessions/rollout-old.jsonl",
            codex_turn_context(t0, "gpt-9-turbo") + codex_event(t1, token_usage(100, 0, 50, 0, 150), ""));
    // A falling total starts a new baseline: 500/100 on gpt-5, then last usage
    // 200/50 and growth 100/30 on gpt-5-mini.
    h.codex_session("rollout-reset.jsonl",
                    codex_event(t1, token_usage(500, 0, 100, 0, 600), "") + codex_turn_context(t2, "gpt-5-mini") +
                        codex_event(t2, token_usage(200, 0, 50, 0, 250), token_usage(200, 0, 50, 0, 250)) +
                        codex_event(t3, token_usage(300, 0, 80, 0, 380), ""));
    const auto u = codex(h, 7, CodexAuthMode::apikey_openai);
    EXPECT_EQ(u.input_tokens, 3000u + 1000 + 600 + 100 + 800);
    EXPECT_EQ(u.output_tokens, 500u + 200 + 100 + 50 + 180);
    // gpt-5-codex: 700 uncached, 2900 cached, 600 out; gpt-5-mini: 800 uncached,
    // 500 cached, 280 out; gpt-5: 500 uncached, 100 out; gpt-9-turbo's 150 left out.
    const double usd = (700 * 1.25 + 2900 * 0.125 + 600 * 10) + (800 * 0.25 + 500 * 0.025 + 280 * 2) + (500 * 1.25 + 100 * 10);
    EXPECT_NEAR(u.cost_usd, usd / 1e6, 1e-12);
    EXPECT_EQ(u.unpriced, (std::vector<UnpricedTokens>{{"gpt-9-turbo", 150}}));
    EXPECT_EQ(u, reference::codex_usage(h.path(".codex"), lookback_cutoff_ms(kNow, 7), true, 7));
    EXPECT_EQ(codex_local_usage(7, h.ctx(4), CodexAuthMode::apikey_openai), u);
    // Each read without a kept cache names the model in a WARN line.
    const auto log = capture.text();
    size_t named = 0;
    constexpr std::string_view kWarned = " WARN ledgerlark_lib::local_usage: codex lookback: no price for model gpt-9-turbo";
    for (size_t at = log.find(kWarned); at != std::string::npos; at = log.find(kWarned, at + 1)) ++named;
    EXPECT_EQ(named, 2u) << log;
}

// The text as the tool compresses a rollout it keeps: one zstd frame.
std::string zstd_frame(const std::string& text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}

// A session_meta as the tool writes it for a fork: its own id and the parent's.
std::string codex_fork_meta(std::string_view ts, std::string_view id, std::string_view parent) {
    return fmt::format(
        R"({{"timestamp":"{}","type":"session_meta","payload":{{"id":"{}","forked_from_id":"{}","timestamp":"{}","cwd":"/home/dev/app","originator":"codex_cli_rs","cli_version":"0.98.0","source":"cli"}}}})",
        ts, id, parent, ts) + "\n";
}

// Each shape the current tool writes, with its totals by the tool's own
// accounting (a turn is the growth of total_token_usage; copies and errors bill
// nothing):
// - parent P: turns 2000/500 and 1000/300                      -> 3000 in, 800 out
// - fork F of P: its first line names P; then P's lines again, stamped as they
//   were copied (at F's start); then F's own turn 500/200      ->  500 in, 200 out
// - fork G of F: F's whole file copied at G's start, then 500/100 -> 500 in, 100 out
// - W: a turn of 40000/2000, a context-window error (total set to the 272000
//   window, last usage the 230000 gap), then a turn of 1000/200
//   counted from the error's figures                          -> 41000 in, 2200 out
// - Z kept compressed in sessions/: 700/70; A compressed in archived_sessions/:
//   300/30; a cut-off compressed file gives nothing           -> 1000 in, 100 out
// In all: 46000 in, 3400 out.
TEST(CodexReader, CountsForksWindowErrorsAndCompressedRolloutsAsTheToolDoes) {
    LogHome h;
    using std::chrono::milliseconds;
    const auto at = [](platform::SystemTime base, int64_t ms) { return iso(base + milliseconds(ms)); };
    const auto tp = kNow - std::chrono::hours(30), tf = kNow - std::chrono::hours(20), tg = kNow - std::chrono::hours(10);
    const auto parent_lines = [&](platform::SystemTime base, int64_t step) {
        return codex_meta(at(base, 0), false) + codex_turn_context(at(base, step), "gpt-5-codex") +
               codex_event(at(base, 2 * step), token_usage(2000, 1000, 500, 100, 2500), token_usage(2000, 1000, 500, 100, 2500)) +
               codex_event(at(base, 3 * step), token_usage(3000, 1500, 800, 150, 3800), token_usage(1000, 500, 300, 50, 1300));
    };
    h.codex_session("2025/06/13/rollout-P.jsonl", parent_lines(tp, 10000));
    const std::string fork_own =
        codex_turn_context(at(tf, 5000), "gpt-5-codex") +
        codex_event(at(tf, 30000), token_usage(3500, 1500, 1000, 150, 4500), token_usage(500, 0, 200, 0, 700));
    const std::string fork = codex_fork_meta(at(tf, 0), "F", "P") + parent_lines(tf + milliseconds(1), 1) + fork_own;
    const auto fork_path = h.codex_session("2025/06/14/rollout-F.jsonl", fork);
    std::string copy_of_fork;  // F's lines as G's start-up copies them, 1 ms apart
    int64_t ms = 1;
    for (size_t from = 0, nl; (nl = fork.find('\n', from)) != std::string::npos; from = nl + 1, ++ms) {
        std::string line = fork.substr(from, nl + 1 - from);
        const auto ts = line.find(R"("timestamp":")") + 13;
        line.replace(ts, line.find('"', ts) - ts, at(tg, ms));
        copy_of_fork += line;
    }
    h.codex_session("2025/06/14/rollout-G.jsonl",
                    codex_fork_meta(at(tg, 0), "G", "F") + copy_of_fork +
                        codex_event(at(tg, 20000), token_usage(4000, 1500, 1100, 150, 5100), token_usage(500, 0, 100, 0, 600)));
    const auto tw = kNow - std::chrono::hours(5);
    h.codex_session("2025/06/14/rollout-W.jsonl",
                    codex_meta(at(tw, 0), false) +
                        codex_event(at(tw, 10000), token_usage(40000, 0, 2000, 0, 42000), token_usage(40000, 0, 2000, 0, 42000)) +
                        codex_event(at(tw, 20000), token_usage(0, 0, 0, 0, 272000), token_usage(0, 0, 0, 0, 230000)) +
                        codex_event(at(tw, 30000), token_usage(1000, 0, 200, 0, 273200), token_usage(1000, 0, 200, 0, 1200)));
    h.codex_session("2025/06/14/rollout-Z.jsonl.zst",
                    zstd_frame(codex_meta(at(tw, 0), false) + codex_event(at(tw, 40000), token_usage(700, 0, 70, 0, 770), "")));
    h.write(".codex/archived_sessions/rollout-A.jsonl.zst",
            zstd_frame(codex_event(at(tw, 50000), token_usage(300, 0, 30, 0, 330), "")));
    const std::string cut = zstd_frame(codex_event(at(tw, 60000), token_usage(9000, 0, 900, 0, 9900), ""));
    h.codex_session("2025/06/14/rollout-cut.jsonl.zst", cut.substr(0, cut.size() - 4));

    const auto full = scan_codex_sessions(7, h.ctx(), CodexAuthMode::chatgpt);
    EXPECT_EQ(full.usage.input_tokens, 46000u);
    EXPECT_EQ(full.usage.output_tokens, 3400u);
    EXPECT_EQ(full.usage, reference::codex_usage(h.path(".codex"), lookback_cutoff_ms(kNow, 7), false, 7));

    // The look-back with its kept records gives the same, first and after the
    // fork grows by a turn of 250/50 (read on from where it grew).
    LookbackCache cache;
    const ReadContext cached{h.env(), h.clock, 2, &cache};
    EXPECT_EQ(scan_codex_sessions(7, cached, CodexAuthMode::chatgpt).usage, full.usage);
    std::ofstream(fork_path, std::ios::app | std::ios::binary)
        << codex_event(at(tf, 90000), token_usage(3750, 1500, 1050, 150, 4800), token_usage(250, 0, 50, 0, 300));
    const auto grown = scan_codex_sessions(7, cached, CodexAuthMode::chatgpt);
    EXPECT_EQ(grown.usage.input_tokens, 46250u);
    EXPECT_EQ(grown.usage.output_tokens, 3450u);
    EXPECT_EQ(grown.usage, scan_codex_sessions(7, h.ctx(), CodexAuthMode::chatgpt).usage);
    EXPECT_EQ(scan_codex_sessions(7, cached, CodexAuthMode::chatgpt).usage, grown.usage);
}

// Current rollouts as codex-rs writes them: a token_usage_record per response
// with usage, then its token_count mirror (Session::record_token_usage persists the
// record, then record_token_usage_info sends the TokenCount event). spawn_agent with
// a forked context copies the parent's history into the child's file without the
// parent's records (history.rs keep_forked_rollout_item: "Child threads inherit model
// context, not the parent's cumulative usage state"; a paginated copy drops its
// token_count events too), and a paginated child's session_meta names its own first
// line ordinal (subagent_history_start_ordinal, "ordinal" on each RolloutLine).
// Each file's count, per response (input, output):
// - P, a root session: r-P1 12,000/400, r-P2 13,000/600, each followed by its
//   mirror (counting both would double P)                   -> 25,000 in, 1,000 out
// - S, a sub-agent forked with P's history (legacy mode): the copy (P's meta, turn
//   context and both token_count events, no records) within 5 ms, then its own
//   records at +450 ms, +800 ms and +2.5 s, each with its mirror. The time rule
//   alone would take the first two for the copy and keep only the last
//                                    26,000+26,500+27,000 = 79,500 in,   540 out
// - Q, a paginated sub-agent whose own lines start at ordinal 5: the copy at
//   ordinals 1-4 (P's token_count, P's latest record as a checkpoint copies it,
//   stamped 1.5 s after the meta, which the time rule would count), then q1 and q2
//                                                8,000+9,000 = 17,000 in,   750 out
// - F, a user's fork (forked_from_id) of a session O whose file is gone: O's lines
//   copied verbatim, O's records among them (their thread is O), then F's own
//   f1 27,000/800                                         -> 27,000 in,   800 out
// - W, a sub-agent whose copy was written in two batches 1.5 s apart: until W
//   writes a record of its own the time rule holds and the second batch's event
//   counts as a turn (13,000/600); W's first own record w1 (30,000/100) ends the
//   copy there and withdraws it                           -> 30,000 in,   100 out
// - M, resumed across an upgrade: two turns as token_count events only (11,000/500
//   by growth), then m1 12,000/200 with its mirror           -> 23,000 in,   700 out
// - P archived as well: its records again, once               ->      0
// In all 201,500 in, 3,890 out; before W's own record 184,500 in, 4,390 out. The
// files then grow: S by s4 27,400/60 and Q by q3 9,300/120    -> 238,200 in, 4,070 out.
TEST(CodexReader, CountsRecordsOnceAndFollowsTheMarksOfWhereACopiedHistoryEnds) {
    LogHome h;
    using std::chrono::milliseconds;
    const auto at = [](platform::SystemTime base, int64_t ms) { return iso(base + milliseconds(ms)); };
    const auto mirror = [](std::string_view ts, const std::string& total, const std::string& last) {
        return codex_event(ts, total, last);
    };
    const auto tp = kNow - std::chrono::hours(6);
    const std::string p1 = token_usage(12000, 9000, 400, 100, 12400), p2 = token_usage(13000, 12000, 600, 200, 13600);
    const std::string p_total1 = p1, p_total2 = token_usage(25000, 21000, 1000, 300, 26000);
    const std::string parent =
        codex_session_meta(at(tp, 0), "P") + codex_turn_context(at(tp, 1000), "gpt-5-codex") +
        codex_record(at(tp, 10000), {"P", "turn-1", "resp_P1", p1, p1, p_total1}) + mirror(at(tp, 10001), p_total1, p1) +
        codex_record(at(tp, 20000), {"P", "turn-1", "resp_P2", p2, p_total2, p_total2}) +
        mirror(at(tp, 20001), p_total2, p2);
    h.codex_session("2025/06/14/rollout-P.jsonl", parent);
    h.write(".codex/archived_sessions/rollout-P.jsonl", parent);

    // S: the copy without records, then fast responses of its own.
    const auto ts = tp + std::chrono::seconds(60);
    const std::string s1 = token_usage(26000, 25000, 150, 50, 26150), s2 = token_usage(26500, 26100, 90, 0, 26590),
                      s3 = token_usage(27000, 26400, 300, 120, 27300);
    const std::string s_t1 = s1, s_t2 = token_usage(52500, 51100, 240, 50, 52740),
                      s_t3 = token_usage(79500, 77500, 540, 170, 80040);
    const auto sub = h.codex_session(
        "2025/06/14/rollout-S.jsonl",
        codex_session_meta(at(ts, 0), "S", R"("forked_from_id":"P",)" + spawned_by("P")) +
            codex_session_meta(at(ts, 2), "P") + codex_turn_context(at(ts, 3), "gpt-5-codex") +
            mirror(at(ts, 4), p_total1, p1) + mirror(at(ts, 5), p_total2, p2) +
            codex_turn_context(at(ts, 20), "gpt-5-codex") +
            codex_record(at(ts, 450), {"S", "turn-s", "resp_S1", s1, s1, s_t1}) + mirror(at(ts, 451), s_t1, s1) +
            codex_record(at(ts, 800), {"S", "turn-s", "resp_S2", s2, s_t2, s_t2}) + mirror(at(ts, 801), s_t2, s2) +
            codex_record(at(ts, 2500), {"S", "turn-s", "resp_S3", s3, s_t3, s_t3}) + mirror(at(ts, 2501), s_t3, s3));

    // Q: paginated; the copy's lines before ordinal 5 whatever their time.
    const auto tq = tp + std::chrono::seconds(120);
    const std::string q1 = token_usage(8000, 0, 500, 200, 8500), q2 = token_usage(9000, 7800, 250, 0, 9250);
    const std::string q_t2 = token_usage(17000, 7800, 750, 200, 17750);
    const auto paginated = h.codex_session(
        "2025/06/14/rollout-Q.jsonl",
        with_ordinal(codex_session_meta(at(tq, 0), "Q",
                                        spawned_by("P") + R"(,"history_mode":"paginated","subagent_history_start_ordinal":5)"),
                     0) +
            with_ordinal(R"({"timestamp":")" + at(tq, 1500) +
                             R"(","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"fix the parser"}]}})" "\n",
                         1) +
            with_ordinal(mirror(at(tq, 1501), p_total2, p2), 2) +
            with_ordinal(codex_record(at(tq, 1502), {"P", "turn-1", "resp_P2", p2, p_total2, p_total2}), 3) +
            with_ordinal(codex_turn_context(at(tq, 1503), "gpt-5-codex"), 4) +
            with_ordinal(codex_turn_context(at(tq, 1600), "gpt-5-codex"), 5) +
            with_ordinal(codex_record(at(tq, 1900), {"Q", "turn-q", "resp_Q1", q1, q1, q1}), 6) +
            with_ordinal(mirror(at(tq, 1901), q1, q1), 7) +
            with_ordinal(codex_record(at(tq, 2300), {"Q", "turn-q", "resp_Q2", q2, q_t2, q_t2}), 8) +
            with_ordinal(mirror(at(tq, 2301), q_t2, q2), 9));

    // F: a fork of O (file gone), O's records copied with it.
    const auto tf = tp + std::chrono::seconds(300);
    const std::string o1 = token_usage(40000, 30000, 2000, 500, 42000), f1 = token_usage(27000, 25500, 800, 300, 27800);
    h.codex_session("2025/06/15/rollout-F.jsonl",
                    codex_session_meta(at(tf, 0), "F", R"("forked_from_id":"O","source":"cli")") +
                        codex_session_meta(at(tf, 1), "O") + codex_turn_context(at(tf, 2), "gpt-5-codex") +
                        codex_record(at(tf, 3), {"O", "turn-o", "resp_O1", o1, o1, o1}) + mirror(at(tf, 4), o1, o1) +
                        codex_turn_context(at(tf, 40000), "gpt-5-codex") +
                        codex_record(at(tf, 60000), {"F", "turn-f", "resp_F1", f1, f1, f1}) +
                        mirror(at(tf, 60001), token_usage(67000, 55500, 2800, 800, 69800), f1));

    // W: the copy in two batches; its own record comes later.
    const auto tw = tp + std::chrono::seconds(600);
    const auto copied_twice = h.codex_session(
        "2025/06/15/rollout-W.jsonl",
        codex_session_meta(at(tw, 0), "W", R"("forked_from_id":"P",)" + spawned_by("P")) +
            codex_session_meta(at(tw, 1), "P") + mirror(at(tw, 3), p_total1, p1) + mirror(at(tw, 1500), p_total2, p2));

    // M: token_count events only, then records after an upgrade.
    const auto tm = tp - std::chrono::hours(2);
    const std::string m1 = token_usage(12000, 11000, 200, 80, 12200);
    h.codex_session("2025/06/14/rollout-M.jsonl",
                    codex_session_meta(at(tm, 0), "M") + codex_turn_context(at(tm, 1), "gpt-5-codex") +
                        codex_event(at(tm, 1000), token_usage(5000, 4000, 200, 50, 5200), token_usage(5000, 4000, 200, 50, 5200)) +
                        codex_event(at(tm, 9000), token_usage(11000, 9500, 500, 120, 11500),
                                    token_usage(6000, 5500, 300, 70, 6300)) +
                        codex_turn_context(at(tm, 60000), "gpt-5-codex") +
                        codex_record(at(tm, 70000), {"M", "turn-m2", "resp_M1", m1, m1, token_usage(23000, 20500, 700, 200, 23700)}) +
                        mirror(at(tm, 70001), token_usage(23000, 20500, 700, 200, 23700), m1));

    const int64_t cutoff = lookback_cutoff_ms(kNow, 7);
    LookbackCache cache;
    const ReadContext cached{h.env(), h.clock, 2, &cache};
    const auto check = [&](uint64_t in, uint64_t out) {
        const auto full = scan_codex_sessions(7, h.ctx(), CodexAuthMode::apikey_openai);
        EXPECT_EQ(full.usage.input_tokens, in);
        EXPECT_EQ(full.usage.output_tokens, out);
        EXPECT_EQ(full.usage, reference::codex_usage(h.path(".codex"), cutoff, true, 7));
        EXPECT_EQ(scan_codex_sessions(7, h.ctx(4), CodexAuthMode::apikey_openai).usage, full.usage);
        const auto refreshed = scan_codex_sessions(7, cached, CodexAuthMode::apikey_openai);
        EXPECT_EQ(refreshed.usage, full.usage);
        return refreshed;
    };
    EXPECT_EQ(check(184500, 4390).files_opened, 7u);
    // W's own first record: read on from where W grew, withdrawing the count
    // kept from before that point.
    const std::string w1 = token_usage(30000, 29000, 100, 20, 30100);
    const std::string w_own = codex_turn_context(at(tw, 1600), "gpt-5-codex") +
                              codex_record(at(tw, 2000), {"W", "turn-w", "resp_W1", w1, w1, w1}) +
                              mirror(at(tw, 2001), token_usage(55000, 50000, 700, 220, 55700), w1);
    std::ofstream(copied_twice, std::ios::app | std::ios::binary) << w_own;
    const auto grown_w = check(201500, 3890);
    EXPECT_EQ(grown_w.files_opened, 1u);
    EXPECT_EQ(grown_w.bytes_read, w_own.size());
    // S and Q grow by another response each.
    const std::string s4 = token_usage(27400, 27000, 60, 0, 27460), q3 = token_usage(9300, 9000, 120, 0, 9420);
    std::ofstream(sub, std::ios::app | std::ios::binary)
        << codex_record(at(ts, 2700), {"S", "turn-s", "resp_S4", s4, token_usage(106900, 104500, 600, 170, 107500),
                                       token_usage(106900, 104500, 600, 170, 107500)})
        << mirror(at(ts, 2701), token_usage(106900, 104500, 600, 170, 107500), s4);
    std::ofstream(paginated, std::ios::app | std::ios::binary)
        << with_ordinal(codex_record(at(tq, 2600), {"Q", "turn-q", "resp_Q3", q3, q3, token_usage(26300, 16800, 870, 200, 27170)}), 10)
        << with_ordinal(mirror(at(tq, 2601), token_usage(26300, 16800, 870, 200, 27170), q3), 11);
    EXPECT_EQ(check(238200, 4070).files_opened, 2u);
    EXPECT_EQ(check(238200, 4070).files_opened, 0u);
}

TEST(CodexReader, EventsBeforeTheCutoffOnlyMoveTheBaseline) {
    LogHome h;
    h.codex_session("rollout-b.jsonl",
            codex_event(days_ago(10), token_usage(900, 0, 100, 0, 1000), token_usage(900, 0, 100, 0, 1000)) +
                // Only a cumulative count with zero parts: the growth counts as input.
                codex_event(days_ago(1), token_usage(0, 0, 0, 0, 1300), "") +
                // Integer milliseconds before the cutoff move the baseline too.
                codex_event("1000", token_usage(0, 0, 0, 0, 2000), "") +
                codex_event(days_ago(0.5), token_usage(0, 0, 0, 0, 2100), ""));
    const auto u = codex(h);
    EXPECT_EQ(u.input_tokens, 400u);
    EXPECT_EQ(u.output_tokens, 0u);
}

TEST(CodexReader, UnreadableTimestampsCountAsInsideTheWindow) {
    LogHome h;
    h.codex_session("rollout-c.jsonl",
            codex_event("last tuesday", "", token_usage(5, 0, 1, 0, 6)) +
                R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":7,"total_tokens":7}}}})"
                "\n");
    EXPECT_EQ(codex(h).total_tokens, 13u);
}

// Each turn at the price of its day, per million tokens (input / cached input /
// output): gpt-5.6-terra 2.50/0.25/15 until OpenAI's cut of 2026-07-30, 2.00/0.20/12
// since; gpt-5.6-luna 1.00/0.10/6.00, then 0.20/0.02/1.20; gpt-5.6-sol 5/0.50/30,
// promotional 4/0.40/20 from 2026-08-21. A request of more than 272K input tokens
// (the event's last_token_usage, or a record's usage) is billed whole at 2x the
// input and cached prices and 1.5x the output price.
// - T1, 2026-07-15, Terra: 200,000 in (40,000 cached), 20,000 out
//     160,000 x 2.50 + 40,000 x 0.25 + 20,000 x 15 = $0.71
// - T2, 2026-12-10, the same turn at the cut price             = $0.568
// - S, Sol, 100,000 in and 10,000 out on 08-01, 08-25 and 12-01 (no later price
//   published: the promotion stays): $0.80 + $0.60 + $0.60     = $2.00
// - L, 2026-12-10, Luna: 300,000 in (200,000 cached), 10,000 out, long context
//     (100,000 x 0.40 + 200,000 x 0.04 + 10,000 x 1.80) / 1e6  = $0.066
//   then a request of 100,000 (50,000 cached) and 5,000 out: the totals pass
//   272K, the request does not: 0.01 + 0.001 + 0.006           = $0.017
// In all 1,100,000 in, 85,000 out, $3.361 (every turn at the newest prices:
// $2.989). Then T2 grows by a response recorded as a token_usage_record: 400,000
// in (100,000 cached), 1,000 out, long context at the cut price's doubled rates:
// 300,000 x 4.00 + 100,000 x 0.40 + 1,000 x 18 = $1.258; and S by a turn on 12-02
// ($0.60): 1,600,000 in, 96,000 out, $5.219.
TEST(CodexReader, PricesEachTurnAtThePriceOfItsDay) {
    LogHome h;
    h.clock.set(platform::SystemTime(std::chrono::seconds(1797422400)));  // 2026-12-16T12:00:00Z
    const auto meta = [](std::string_view ts, std::string_view id, std::string_view model) {
        return codex_session_meta(ts, id) + codex_turn_context(ts, model);
    };
    const std::string terra_turn = token_usage(200000, 40000, 20000, 5000, 220000);
    h.codex_session("2026/07/15/rollout-2026-07-15T10-00-00-t1.jsonl",
                    meta("2026-07-15T10:00:00.000Z", "t1", "gpt-5.6-terra") +
                        codex_event("2026-07-15T10:00:09.000Z", terra_turn, terra_turn));
    const auto t2 = h.codex_session("2026/12/10/rollout-2026-12-10T09-00-00-t2.jsonl",
                                    meta("2026-12-10T09:00:00.000Z", "t2", "gpt-5.6-terra") +
                                        codex_event("2026-12-10T09:00:09.000Z", terra_turn, terra_turn));
    const auto sol = [](uint64_t n) { return token_usage(100000 * n, 0, 10000 * n, 0, 110000 * n); };
    const auto s = h.codex_session("2026/08/01/rollout-2026-08-01T08-00-00-s.jsonl",
                                   meta("2026-08-01T08:00:00.000Z", "s", "gpt-5.6-sol") +
                                       codex_event("2026-08-01T08:00:30.000Z", sol(1), sol(1)) +
                                       codex_event("2026-08-25T08:00:30.000Z", sol(2), sol(1)) +
                                       codex_event("2026-12-01T08:00:30.000Z", sol(3), sol(1)));
    h.codex_session("2026/12/10/rollout-2026-12-10T11-00-00-l.jsonl",
                    meta("2026-12-10T11:00:00.000Z", "l", "gpt-5.6-luna") +
                        codex_event("2026-12-10T11:00:20.000Z", token_usage(300000, 200000, 10000, 0, 310000),
                                    token_usage(300000, 200000, 10000, 0, 310000)) +
                        codex_event("2026-12-10T11:01:20.000Z", token_usage(400000, 250000, 15000, 0, 415000),
                                    token_usage(100000, 50000, 5000, 0, 105000)));
    const auto cutoff = lookback_cutoff_ms(h.clock.now(), 365);
    LookbackCache cache;
    const ReadContext cached{h.env(), h.clock, 2, &cache};
    const auto check = [&](uint64_t in, uint64_t out, double usd) {
        const auto full = scan_codex_sessions(365, h.ctx(), CodexAuthMode::apikey_openai).usage;
        EXPECT_EQ(full.input_tokens, in);
        EXPECT_EQ(full.output_tokens, out);
        EXPECT_NEAR(full.cost_usd, usd, 1e-9);
        const auto ref = reference::codex_usage(h.path(".codex"), cutoff, true, 365);
        EXPECT_EQ(ref.total_tokens, full.total_tokens);
        EXPECT_NEAR(ref.cost_usd, full.cost_usd, 1e-9);
        const auto refreshed = scan_codex_sessions(365, cached, CodexAuthMode::apikey_openai).usage;
        EXPECT_EQ(refreshed.total_tokens, full.total_tokens);
        EXPECT_NEAR(refreshed.cost_usd, full.cost_usd, 1e-9);
    };
    check(1100000, 85000, 0.71 + 0.568 + 2.0 + 0.066 + 0.017);
    const std::string record = token_usage(400000, 100000, 1000, 0, 401000);
    std::ofstream(t2, std::ios::app | std::ios::binary)
        << codex_record("2026-12-11T09:00:00.000Z", {"t2", "turn-2", "resp_T2b", record, record,
                                                     token_usage(600000, 140000, 21000, 5000, 621000)})
        << codex_event("2026-12-11T09:00:00.001Z", token_usage(600000, 140000, 21000, 5000, 621000), record);
    std::ofstream(s, std::ios::app | std::ios::binary) << codex_event("2026-12-02T08:00:30.000Z", sol(4), sol(1));
    check(1600000, 96000, 3.361 + 1.258 + 0.6);
}

// The long-context rate takes a request above the threshold, not one at it, and
// only where the row has one.
TEST(CodexReader, LongContextRatesTakeOnlyRequestsAboveTheThreshold) {
    std::vector<prices::PriceEntry> list = {{"m", 1.0, 10.0, "2026-01-01", 0.1}, {"n", 1.0, 10.0, "2026-01-01", 0.1}};
    list[0].long_context = prices::LongContextRates{272000, 2.0, 0.2, 15.0};
    CodexPricing pricing(list);
    const int64_t t = *prices::date_start_ms("2026-06-01");
    const auto cost = [&](std::string_view model, uint64_t request) {
        std::vector<CodexPricing::Sums> sums;
        pricing.add(sums, pricing.price_of_turn(pricing.index_of(model), t, request), 1'000'000, 0, 100'000);
        return pricing.cost(sums);
    };
    EXPECT_DOUBLE_EQ(cost("m", 272000), 1.0 + 1.0);
    EXPECT_DOUBLE_EQ(cost("m", 272001), 2.0 + 1.5);
    EXPECT_DOUBLE_EQ(cost("n", 1'000'000), 1.0 + 1.0);
}

TEST(CodexReader, PricesOnlyApiKeyModes) {
    LogHome h;
    h.codex_session("rollout-d.jsonl", codex_event(days_ago(1), "", token_usage(1000000, 400000, 1000000, 100000, 2000000)));
    // gpt-5: 600,000 × $1.25 + 400,000 × $0.125 + 1,000,000 × $10 per million.
    const double usd = 0.75 + 0.05 + 10;
    EXPECT_DOUBLE_EQ(codex(h, 7, CodexAuthMode::apikey_openai).cost_usd, usd);
    EXPECT_DOUBLE_EQ(codex(h, 7, CodexAuthMode::apikey_openrouter).cost_usd, usd);
    EXPECT_DOUBLE_EQ(codex(h, 7, CodexAuthMode::apikey_other).cost_usd, usd);
    EXPECT_EQ(codex(h, 7, CodexAuthMode::chatgpt).cost_usd, 0);
    EXPECT_EQ(codex(h, 7, CodexAuthMode::local_only).cost_usd, 0);
    EXPECT_EQ(codex(h, 7, std::nullopt).cost_usd, 0);
    EXPECT_EQ(codex(h, 7, CodexAuthMode::chatgpt).total_tokens, 2000000u);
}

TEST(CodexReader, ReadsLinesStrictly) {
    LogHome h;
    const std::string ok = token_usage(1, 0, 0, 0, 1);
    std::string lines;
    // Each line below is unreadable or does not count: none adds anything.
    for (std::string_view bad : {
             R"({"timestamp":5,"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":100}}}})",
             R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":"100"}}}})",
             R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":-1}}}})",
             R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1.5}}}})",
             R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1e2}}}})",
             R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":null}}}})",
             R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":18446744073709551616}}}})",
             R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":[1,0,0,0,1,9]}}})",
             R"({"type":"event_msg","payload":{"type":"token_count","info":7}})",
             R"({"type":"event_msg","payload":null})",
             R"({"type":"response_item","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":100}}}})",
             R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":100})",
             "\xEF\xBB\xBF{\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{\"last_token_usage\":{\"input_tokens\":100}}}}",
         })
        lines += std::string(bad) + "\n";
    // These count 1 + 2 + 4 + 8 + 16 + 32 + 64: array forms, escapes, a huge unknown
    // integer, deep unknown nesting, a repeated member (the last one holds), CRLF.
    lines += R"(["x","event_msg",["token_count",[null,[1,0,0,0,1]]]])" "\n";
    lines += R"({"type":"event_msg","payload":{"type":"token\u005fcount","info":{"last_token_usage":{"input_tokens":2,"total_tokens":2}}}})" "\n";
    lines += R"({"big":123456789012345678901234567890,"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"output_tokens":4,"total_tokens":4}}}})" "\n";
    lines += R"({"deep":)" + std::string(3000, '[') + std::string(3000, ']') +
             R"(,"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"output_tokens":8,"total_tokens":8}}}})" "\n";
    lines += R"({"type":5,"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":16,"input_tokens":"x","input_tokens":0,"output_tokens":0}}},"payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":16,"total_tokens":16}}}})" "\n";
    lines += "  \t" R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":32,"total_tokens":32},"total_token_usage":null}}})" "\r\n\n\n";
    lines += R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":-0,"output_tokens":64,"total_tokens":64}}}})";
    h.codex_session("rollout-e.jsonl", lines);
    EXPECT_EQ(codex(h).total_tokens, 127u);
}

TEST(CodexReader, PicksFilesByNameAndModificationTime) {
    LogHome h;
    // Each file's event has its own figures: equal events would count once.
    int n = 0;
    const auto line = [&] { return codex_event(days_ago(1), "", token_usage(1, 0, 0, 0, 1000 + ++n)); };
    set_mtime(h.codex_session("old/rollout-old.jsonl", line()), kNow - std::chrono::hours(24 * 8));
    h.codex_session("a/b/c/rollout-deep.jsonl", line());                                                    // 1
    set_mtime(h.codex_session("rollout-pre1970.jsonl", line()), platform::SystemTime{} - std::chrono::hours(1));  // 1
    h.codex_session("session-x.jsonl", line());
    // One bad byte drops the whole file, lines before it included.
    h.codex_session("rollout-bad.jsonl", line() + "{\"x\":\"\xFF\"}\n" + line());
    // Links are not followed, and a FIFO never hangs the walk.
    h.write("elsewhere/rollout-target.jsonl", line());
    std::filesystem::create_symlink(h.path("elsewhere/rollout-target.jsonl"), h.sessions() / "rollout-link.jsonl");
    std::filesystem::create_directory_symlink(h.path("elsewhere"), h.sessions() / "linked");
    ASSERT_EQ(::mkfifo((h.sessions() / "rollout-fifo").c_str(), 0600), 0);
    EXPECT_EQ(codex(h).total_tokens, 2u);
}

TEST(CodexReader, UsesCodexHomeAndLogsWhatIsMissing) {
    auto capture = log::install_capture();
    LogHome h;
    const std::string line = codex_event(days_ago(1), "", token_usage(3, 0, 0, 0, 3));
    h.write("custom/sessions/rollout-1.jsonl", line);
    h.env().set("CODEX_HOME", h.path("custom").string());
    EXPECT_EQ(codex(h, 0).total_tokens, 3u);
    EXPECT_EQ(codex(h, 0).window_days, 1u);

    h.env().set("CODEX_HOME", h.path("nowhere").string());
    EXPECT_EQ(codex(h, 1000), LookbackUsage{.window_days = 365});
    EXPECT_NE(capture.text().find("codex lookback: Codex sessions dir not found: " + h.path("nowhere/sessions").string()),
              std::string::npos);

    h.env().unset("CODEX_HOME");
    h.env().unset("HOME");
    EXPECT_EQ(codex(h), LookbackUsage{.window_days = 7});
    EXPECT_NE(capture.text().find("codex lookback: HOME not set"), std::string::npos);
}

}  // namespace
}  // namespace ledgerlark::local_usage
