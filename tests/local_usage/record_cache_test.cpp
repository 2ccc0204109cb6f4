// A refresh with the record cache reads only what changed, and its totals always
// equal a fresh full read of the same tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <thread>

#include "log_home.hpp"
#include "local_usage/codex_pricing.hpp"
#include "local_usage/lookback.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/reference/reference_readers.hpp"
#include "local_usage/record_cache.hpp"
#include "prices/price_list.hpp"
#include "platform/core/log.hpp"
#include "providers/lookback_rows.hpp"
#include "support/files.hpp"

namespace ledgerlark::local_usage {
namespace {

using namespace test;
using machine::CodexAuthMode;

struct CachedHome : LogHome {
    // `trusted`: every folder's listing is trusted at once (as the folders of a
    // tree not changed in the last seconds are), so that unchanged folders are
    // neither read nor looked at.
    explicit CachedHome(bool trusted, size_t watch_limit = FolderWatch::kMaxWatches)
        : trusted(trusted), cache(listing_clock(), watch_limit) {
        std::filesystem::create_directories(path("data"));
        cache.claude_file = path("data/claude.cache");
        cache.codex_file = path("data/codex.cache");
    }
    // A cache of another program run on the same files.
    std::unique_ptr<LookbackCache> restart() const {
        auto c = std::make_unique<LookbackCache>(listing_clock());
        c->claude_file = cache.claude_file;
        c->codex_file = cache.codex_file;
        return c;
    }
    FolderListings::Clock listing_clock() const {
        if (!trusted) return {};
        return trusting_clock();
    }
    bool trusted;
    LookbackCache cache;
    ReadContext cached(LookbackCache& c) const { return {env(), clock, 2, &c}; }

    // Reads with the cache, checks the totals against a full read, and returns
    // how many files the cached read opened (`bytes_read`: what it read of them).
    uint64_t refresh(LookbackCache& c, uint32_t days = 7) {
        const auto claude = scan_claude_projects(days, cached(c));
        const auto codex = scan_codex_sessions(days, cached(c), CodexAuthMode::apikey_openai);
        EXPECT_EQ(claude.usage, scan_claude_projects(days, ctx(1)).usage);
        EXPECT_EQ(codex.usage, scan_codex_sessions(days, ctx(1), CodexAuthMode::apikey_openai).usage);
        bytes_read = claude.bytes_read + codex.bytes_read;
        // The folders' time stamps are coarse: a change right after a read could
        // leave a trusted folder's times as they were.
        if (trusted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return claude.files_opened + codex.files_opened;
    }
    uint64_t bytes_read = 0;
    uint64_t refresh(uint32_t days = 7) { return refresh(cache, days); }

    void append(const std::filesystem::path& p, std::string_view text) const {
        std::ofstream(p, std::ios::app | std::ios::binary) << text;
    }
};

std::string response(std::string_view ts, int k, uint64_t out) {
    return claude_block_line(ts, "msg_" + std::to_string(k), "req_" + std::to_string(k), kTextBlock, {uint64_t(k), out});
}

void every_change_gives_the_totals_of_a_full_read(bool trusted) {
    CachedHome h(trusted);
    const auto a = h.claude_log("p/a.jsonl", response(days_ago(1), 1, 10) + response(days_ago(2), 2, 20));
    const auto b = h.claude_log("p/b.jsonl", response(days_ago(1), 1, 10) + claude_line(days_ago(3), 5, 5));
    const auto s = h.codex_session("2025/06/14/rollout-s.jsonl",
                                   codex_turn_context(days_ago(2), "gpt-5-mini") +
                                       codex_event(days_ago(2), token_usage(100, 50, 10, 0, 110), "") +
                                       codex_event(days_ago(1), token_usage(300, 60, 30, 0, 330), ""));
    EXPECT_EQ(h.refresh(), 3u);  // first read: every file
    EXPECT_EQ(h.refresh(), 0u);  // unchanged: none

    // Appended to, with a line cut in the middle and completed later: read from
    // the end of the last complete line, so the cut line is read (and counted) once
    // it is whole. Codex goes on from its baseline and the model in effect.
    const std::string next = response(days_ago(0.5), 3, 30);
    h.append(a, next.substr(0, 40));
    EXPECT_EQ(h.refresh(), 1u);
    EXPECT_EQ(h.bytes_read, 40u);
    h.append(a, next.substr(40));
    EXPECT_EQ(h.refresh(), 1u);
    EXPECT_EQ(h.bytes_read, next.size());
    const std::string turn = codex_event(days_ago(0.5), token_usage(400, 60, 50, 0, 450), "");
    h.append(s, turn);
    EXPECT_EQ(h.refresh(), 1u);
    EXPECT_EQ(h.bytes_read, turn.size());

    // A subagent's replay of its parent arrives in two parts: the second still
    // only sets the baseline after a read in between.
    const auto t0 = kNow - std::chrono::hours(30);
    const auto at = [&](std::chrono::milliseconds d) { return iso(t0 + d); };
    using std::chrono::milliseconds;
    const auto sub = h.codex_session("2025/06/14/rollout-sub.jsonl",
                                     codex_meta(at(milliseconds(0)), true) +
                                         codex_event(at(milliseconds(200)), token_usage(1000, 0, 100, 0, 1100), ""));
    EXPECT_EQ(h.refresh(), 1u);
    h.append(sub, codex_event(at(milliseconds(600)), token_usage(2000, 0, 200, 0, 2200), ""));
    EXPECT_EQ(h.refresh(), 1u);
    h.append(sub, codex_event(at(std::chrono::hours(1)), token_usage(2500, 0, 260, 0, 2760), ""));
    EXPECT_EQ(h.refresh(), 1u);

    // Rewritten in place to a larger size, and grown by a bad byte: read whole.
    const std::string rewritten = response(days_ago(1), 11, 110) + response(days_ago(2), 12, 120) + next;
    std::ofstream(a, std::ios::binary | std::ios::trunc) << rewritten;
    EXPECT_EQ(h.refresh(), 1u);
    EXPECT_EQ(h.bytes_read, rewritten.size());
    h.append(a, "{\"x\":\"\xff\"}\n");
    EXPECT_EQ(h.refresh(), 1u);
    std::ofstream(a, std::ios::binary | std::ios::trunc) << rewritten;
    EXPECT_EQ(h.refresh(), 1u);

    // Replaced, truncated, removed, renamed, new.
    std::filesystem::rename(b, b.string() + ".old");
    h.claude_log("p/b.jsonl", response(days_ago(1), 7, 70));
    EXPECT_EQ(h.refresh(), 1u);
    std::filesystem::resize_file(a, 10);
    EXPECT_EQ(h.refresh(), 1u);
    std::filesystem::remove(b.string() + ".old");
    std::filesystem::remove(h.projects() / "p/b.jsonl");
    EXPECT_EQ(h.refresh(), 0u);
    h.claude_log("p/c.jsonl", response(days_ago(1), 1, 10) + response(days_ago(6.5), 9, 90));
    std::filesystem::rename(h.projects() / "p/c.jsonl", h.projects() / "q.jsonl");
    EXPECT_EQ(h.refresh(), 1u);

    // The window's boundary passes a record while nothing changes.
    h.clock.advance(std::chrono::hours(12));
    EXPECT_EQ(h.refresh(), 0u);
    h.clock.advance(std::chrono::hours(24 * 3));
    EXPECT_EQ(h.refresh(), 0u);
    EXPECT_EQ(h.refresh(30), 0u);

    // A restart: the records come back from the files, nothing is read.
    LookbackCache restarted(h.listing_clock());
    restarted.claude_file = h.cache.claude_file;
    restarted.codex_file = h.cache.codex_file;
    EXPECT_EQ(h.refresh(restarted), 0u);
    // ... with where each file goes on when it grows.
    const std::string later = codex_event(days_ago(0.2), token_usage(500, 60, 70, 0, 570), "");
    h.append(s, later);
    EXPECT_EQ(h.refresh(restarted), 1u);
    EXPECT_EQ(h.bytes_read, later.size());

    // A damaged or foreign cache is rebuilt by a full read with one INFO line.
    auto capture = log::install_capture();
    std::filesystem::resize_file(*h.cache.claude_file, std::filesystem::file_size(*h.cache.claude_file) - 3);
    h.write("data/codex.cache", "SQLite format 3");
    LookbackCache damaged(h.listing_clock());
    damaged.claude_file = h.cache.claude_file;
    damaged.codex_file = h.cache.codex_file;
    EXPECT_EQ(h.refresh(damaged), 4u);
    EXPECT_NE(capture.text().find("lookback cache " + h.cache.claude_file->string() + " unreadable"), std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("lookback cache " + h.cache.codex_file->string() + " unreadable"), std::string::npos);
}

TEST(RecordCache, EveryChangeGivesTheTotalsOfAFullRead) {
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "folders trusted and watched" : "fresh folders, read each time");
        every_change_gives_the_totals_of_a_full_read(trusted);
    }
}

// Records kept by an earlier version were counted by its rules (a Claude Code
// response without a request id once per line, a Codex token_count mirror beside
// its record): a cache file whose context names earlier rules is not used, and
// the logs are read again by the current ones.
TEST(RecordCache, RecordsCountedByEarlierRulesAreReadAgain) {
    CachedHome h(true);
    const std::string ts = days_ago(1);
    const std::string usage = R"({"input_tokens":100,"output_tokens":10})";
    h.claude_log("p/a.jsonl", claude_line_without_request(ts, "msg_1", "kimi-k2.5", kThinkingBlock, usage) +
                                  claude_line_without_request(ts, "msg_1", "kimi-k2.5", kTextBlock, usage));
    const std::string u = token_usage(1000, 0, 100, 0, 1100);
    h.codex_session("2025/06/14/rollout-r.jsonl", codex_session_meta(ts, "T") +
                                                    codex_record(ts, {"T", "turn", "resp_1", u, u, u}) +
                                                    codex_event(ts, u, u));
    ASSERT_EQ(h.refresh(), 2u);
    // The contexts the earlier rules wrote in the same layout: Claude Code's 0,
    // Codex's the price list's digest with rules revision 2.
    const uint64_t earlier[] = {0, CodexPricing::fingerprint(prices::bundled_prices().openai) ^
                                       (2 * 0x9e3779b97f4a7c15ULL)};
    const std::filesystem::path files[] = {*h.cache.claude_file, *h.cache.codex_file};
    for (size_t i = 0; i < 2; ++i) {
        std::string bytes = read_file(files[i]);
        std::memcpy(bytes.data() + 8, &earlier[i], sizeof earlier[i]);
        write_file(files[i], bytes);
    }
    auto capture = log::install_capture();
    LookbackCache restarted(h.listing_clock());
    restarted.claude_file = h.cache.claude_file;
    restarted.codex_file = h.cache.codex_file;
    EXPECT_EQ(h.refresh(restarted), 2u);
    for (const auto& f : files)
        EXPECT_NE(capture.text().find("lookback cache " + f.string() + " unreadable (of another version or program)"),
                  std::string::npos)
            << capture.text();
    EXPECT_EQ(scan_claude_projects(7, h.ctx()).usage.input_tokens, 100u);
    EXPECT_EQ(scan_codex_sessions(7, h.ctx(), CodexAuthMode::apikey_openai).usage.input_tokens, 1000u);
    LookbackCache again(h.listing_clock());
    again.claude_file = h.cache.claude_file;
    again.codex_file = h.cache.codex_file;
    EXPECT_EQ(h.refresh(again), 0u);
}

// Flips the lowest bit of the byte at `at` (from the end when negative).
void flip_bit(const std::filesystem::path& file, std::ptrdiff_t at) {
    std::string bytes = read_file(file);
    bytes[at < 0 ? bytes.size() + at : size_t(at)] ^= 1;
    write_file(file, bytes);
}

// Where `needle` last stands in the file.
std::ptrdiff_t last_place(const std::filesystem::path& file, std::string_view needle) {
    const auto at = read_file(file).rfind(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return std::ptrdiff_t(at);
}

// A model without a price, in records a refresh reuses and a restart maps back:
// its tokens count, the cost leaves them out and names it, and the log says so
// once in the program's life (the cache's), at WARN.
TEST(RecordCache, AModelWithoutAPriceIsNamedFromKeptRecords) {
    auto capture = log::install_capture();
    CachedHome h(true);
    // gpt-5.5: 1,000,000 in of which 600,000 cached, 100,000 out: $5.30 at its
    // own list price (gpt-5's would be $1.575). gpt-9-nova: 40,000 in and
    // 2,000 out, then 10,000 and 500 more: no price.
    const auto s = h.codex_session("2025/06/14/rollout-a.jsonl",
                                   codex_turn_context(days_ago(1), "gpt-5.5") +
                                       codex_event(days_ago(1), token_usage(1000000, 600000, 100000, 0, 1100000), "") +
                                       codex_turn_context(days_ago(0.9), "gpt-9-nova") +
                                       codex_event(days_ago(0.9), token_usage(1040000, 600000, 102000, 0, 1142000), ""));
    EXPECT_EQ(h.refresh(), 1u);
    const auto first = scan_codex_sessions(7, h.cached(h.cache), CodexAuthMode::apikey_openai).usage;
    EXPECT_EQ(first.input_tokens, 1040000u);
    EXPECT_EQ(first.output_tokens, 102000u);
    EXPECT_NEAR(first.cost_usd, 5.30, 1e-9);
    EXPECT_EQ(first.unpriced, (std::vector<UnpricedTokens>{{"gpt-9-nova", 42000}}));
    h.append(s, codex_event(days_ago(0.8), token_usage(1050000, 600000, 102500, 0, 1152500), ""));
    EXPECT_EQ(h.refresh(), 1u);

    // After a restart nothing is read, and the kept records still name it.
    LookbackCache restarted(h.listing_clock());
    restarted.codex_file = h.cache.codex_file;
    const auto again = scan_codex_sessions(7, h.cached(restarted), CodexAuthMode::apikey_openai);
    EXPECT_EQ(again.files_opened, 0u);
    EXPECT_EQ(again.usage.unpriced, (std::vector<UnpricedTokens>{{"gpt-9-nova", 52500}}));
    EXPECT_NEAR(again.usage.cost_usd, 5.30, 1e-9);
    EXPECT_EQ(again.usage, reference::codex_usage(h.path(".codex"), lookback_cutoff_ms(kNow, 7), true, 7));

    // The card's rows: the tokens, the cost, and the model the cost leaves out.
    std::vector<providers::QuotaSnapshot> rows;
    providers::merge_lookback_quotas("codex", rows, again.usage);
    const auto row = [&](std::string_view type) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.quota_type == type; });
        return it == rows.end() ? std::optional<double>() : it->used;
    };
    EXPECT_EQ(row("codex_lookback_tokens"), 1050000.0 + 102500);
    EXPECT_NEAR(row("codex_lookback_cost_usd").value_or(0), 5.30, 1e-9);
    EXPECT_EQ(row("codex_lookback_unpriced_tokens:gpt-9-nova"), 52500.0);

    // Once per process and cache: the first cache's reads said it once, the
    // restarted cache once more; the reads without a cache (the refresh's
    // comparisons) each say it.
    const auto text = capture.text();
    size_t warned = 0;
    for (size_t at = text.find("no price for model gpt-9-nova"); at != std::string::npos;
         at = text.find("no price for model gpt-9-nova", at + 1))
        ++warned;
    EXPECT_EQ(warned, 2u + 2u) << text;
}

TEST(RecordCache, ADamagedOrOddCacheFileIsRebuiltByAFullReadWithoutWaiting) {
    CachedHome h(true);  // trusted folders, so that the file holds their listings too
    // A figure that is easy to find among the records' bytes.
    constexpr uint64_t kMarked = 0x2F5E1A3C;
    h.claude_log("proj-listed/a.jsonl", response(days_ago(1), 1, kMarked) + response(days_ago(2), 2, 20));
    h.claude_log("proj-listed/deeper/b.jsonl", response(days_ago(3), 3, 30) + claude_line(days_ago(3), 5, 5));
    h.codex_session("2025/06/14/rollout-s.jsonl", codex_event(days_ago(2), token_usage(100, 50, 10, 0, 110), ""));
    ASSERT_EQ(h.refresh(), 3u);
    const auto file = *h.cache.claude_file;
    const std::string good = read_file(file);
    char marked[sizeof kMarked];
    std::memcpy(marked, &kMarked, sizeof marked);
    // Where this process writes the file's replacement.
    const std::string tmp_rel = "data/claude.cache.tmp" + std::to_string(::getpid());
    const auto tmp = h.path(tmp_rel);

    struct Case {
        std::string_view what;
        std::function<void()> damage;
        bool replaced = true;  // a regular file is written in its place
    };
    const std::vector<Case> cases = {
        {"a bit flipped in the header's file count", [&] { flip_bit(file, 16); }},
        {"a bit flipped in a record's figure", [&] { flip_bit(file, last_place(file, {marked, sizeof marked})); }},
        {"a bit flipped in a folder's listing", [&] { flip_bit(file, last_place(file, "proj-listed")); }},
        {"a bit flipped in the last byte", [&] { flip_bit(file, -1); }},
        {"a FIFO, and one where its replacement is written", [&] {
             std::filesystem::remove(file);
             h.fifo("data/claude.cache");
             h.fifo(tmp_rel);
         }},
        {"an empty directory", [&] {
             std::filesystem::remove(file);
             h.mkdir("data/claude.cache");
         }},
        {"a directory with something in it", [&] {
             std::filesystem::remove(file);
             h.write("data/claude.cache/kept", "mine");
         }, false},
        {"a link to a whole cache file", [&] {
             write_file(h.scratch("elsewhere.cache"), good);
             std::filesystem::remove(file);
             h.symlink(h.scratch("elsewhere.cache").string(), "data/claude.cache");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(file);
        std::filesystem::remove(tmp);
        write_file(file, good);
        c.damage();

        auto capture = log::install_capture();
        LookbackCache restarted(h.listing_clock());
        restarted.claude_file = h.cache.claude_file;
        restarted.codex_file = h.cache.codex_file;
        // A refresh that waits on the path would hang the suite: after a generous
        // bound the FIFOs get both ends here, which lets a blocked open go on.
        auto done = std::async(std::launch::async, [&] { return h.refresh(restarted); });
        std::vector<int> held;
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the refresh waits on the cache path";
            for (const auto& f : {file, tmp}) held.push_back(::open(f.c_str(), O_RDWR | O_NONBLOCK));
        }
        EXPECT_EQ(done.get(), 2u);  // the Claude Code logs, read whole; Codex's cache was whole
        for (const int fd : held) ::close(fd);
        EXPECT_NE(capture.text().find("lookback cache " + file.string() + " unreadable"), std::string::npos)
            << capture.text();

        EXPECT_EQ(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)), c.replaced);
        if (std::filesystem::exists(h.scratch("elsewhere.cache"))) {
            EXPECT_EQ(read_file(h.scratch("elsewhere.cache")), good) << "the link's target was written";
        }
        LookbackCache again(h.listing_clock());
        again.claude_file = h.cache.claude_file;
        again.codex_file = h.cache.codex_file;
        EXPECT_EQ(h.refresh(again), c.replaced ? 0u : 2u);
    }
}

// Another program changing the cache file in place after it was loaded (cut to
// nothing, or its records overwritten) changes nothing this program counts or
// writes back: the refreshes, the next write and the start after it all give
// the totals of a full read.
TEST(RecordCache, AFileChangedInPlaceAfterTheLoadChangesNothingCounted) {
    CachedHome h(true);
    constexpr uint64_t kMarked = 0x3A1C5E2F;
    h.claude_log("proj/a.jsonl", response(days_ago(1), 1, kMarked) + response(days_ago(2), 2, 20));
    const auto log_b = h.claude_log("proj/b.jsonl", response(days_ago(3), 3, 30));
    ASSERT_EQ(h.refresh(), 2u);
    const auto file = *h.cache.claude_file;
    std::string good;
    std::string marked(sizeof kMarked, '\0');
    std::memcpy(marked.data(), &kMarked, sizeof kMarked);

    // Both keep the inode that was loaded, as another program writing through
    // its own descriptor would.
    const auto in_place = [&](std::string_view bytes) {
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(bytes.size())), 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        ::close(fd);
    };
    struct Case {
        std::string_view what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"cut to nothing", [&] { in_place(""); }},
        {"a record's figure overwritten", [&] {
             std::string bytes = good;
             const auto at = bytes.rfind(marked);
             ASSERT_NE(at, std::string::npos);
             bytes.replace(at, marked.size(), std::string(marked.size(), '\x7f'));
             in_place(bytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.refresh();  // the file as the logs stand now
        good = read_file(file);
        LookbackCache restarted(h.listing_clock());
        restarted.claude_file = h.cache.claude_file;
        restarted.codex_file = h.cache.codex_file;
        ASSERT_EQ(h.refresh(restarted), 0u);  // loaded, nothing read
        c.change();
        EXPECT_EQ(h.refresh(restarted), 0u);
        // A change of the logs makes the cache be written again, from what was loaded.
        h.append(log_b, response(days_ago(1), 4, 40));
        EXPECT_EQ(h.refresh(restarted), 1u);
        LookbackCache next(h.listing_clock());
        next.claude_file = h.cache.claude_file;
        next.codex_file = h.cache.codex_file;
        EXPECT_EQ(h.refresh(next), 0u);
        EXPECT_NE(read_file(file).find(marked), std::string::npos) << "the written file lost the loaded record";
    }
}

// Past the watch limit the folders without a watch are stat-ed and those with
// one stay quiet (the root's watch, already held, is not refused; a folder
// without files gives its watch up): a change in any folder is seen, and the
// totals stay those of a full read.
TEST(RecordCache, PastTheWatchLimitEveryFolderIsStillSeen) {
    constexpr size_t kLimit = 3;  // the projects folder and two of the five below it
    CachedHome h(true, kLimit);
    std::vector<std::filesystem::path> logs;
    int k = 0;
    for (const char* rel : {"a/x.jsonl", "b/x.jsonl", "c/x.jsonl", "d/e/x.jsonl", "f/x.jsonl"})
        logs.push_back(h.claude_log(rel, response(days_ago(1), ++k, 10)));
    EXPECT_EQ(h.refresh(), 5u);
    EXPECT_EQ(h.cache.claude_folders.watches(), kLimit);
    // A folder without files (d) gives its watch up to one with files.
    EXPECT_EQ(h.refresh(), 0u);
    EXPECT_EQ(h.refresh(), 0u);
    const size_t unlooked = h.cache.claude_folders.folders_unlooked();
    EXPECT_EQ(h.refresh(), 0u);
    EXPECT_EQ(h.cache.claude_folders.folders_unlooked() - unlooked, kLimit);  // the watched ones, not looked at
    for (size_t i = 0; i < logs.size(); ++i) {
        SCOPED_TRACE(logs[i].string());
        h.append(logs[i], response(days_ago(0.5), ++k, 5));
        EXPECT_EQ(h.refresh(), 1u);
        const auto added = logs[i].parent_path() / "y.jsonl";
        std::ofstream(added) << response(days_ago(0.2), ++k, 7);
        EXPECT_EQ(h.refresh(), 1u);
        std::filesystem::remove(added);
        EXPECT_EQ(h.refresh(), 0u);
        EXPECT_EQ(h.cache.claude_folders.watches(), kLimit);
    }
    std::filesystem::remove_all(h.projects() / "d");
    EXPECT_EQ(h.refresh(), 0u);
    auto restarted = h.restart();
    EXPECT_EQ(h.refresh(*restarted), 0u);
}

// A refresh after a change writes only what changed, as a section appended to
// the cache file; a start reads the file with its sections. Now and then (here
// once the sections pass a quarter of the rest) the file is written whole again.
TEST(RecordCache, ChangesAreAppendedToTheCacheFileAndCompactedNowAndThen) {
    CachedHome h(true);
    h.cache.compact_after_bytes = 0;
    std::vector<std::filesystem::path> logs;
    int k = 0;
    for (int f = 0; f < 12; ++f) {
        std::string lines;
        for (int i = 0; i < 40; ++i) lines += response(days_ago(1 + i * 0.1), ++k, 10);
        logs.push_back(h.claude_log("p" + std::to_string(f % 3) + "/" + std::to_string(f) + ".jsonl", lines));
    }
    ASSERT_EQ(h.refresh(), 12u);
    const auto file = *h.cache.claude_file;
    const auto inode = [&] {
        struct stat st;
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto whole = std::filesystem::file_size(file);
    const auto first_inode = inode();

    // One response appended: a section of about one file's records.
    h.append(logs[4], response(days_ago(0.5), ++k, 5));
    ASSERT_EQ(h.refresh(), 1u);
    EXPECT_EQ(inode(), first_inode);
    const auto grown = std::filesystem::file_size(file) - whole;
    EXPECT_GT(grown, 0u);
    EXPECT_LT(grown, whole / 6);
    auto restarted = h.restart();
    EXPECT_EQ(h.refresh(*restarted), 0u);

    // A file removed, one new, one rewritten: each refresh appends; then the file is compacted.
    std::filesystem::remove(logs[7]);
    ASSERT_EQ(h.refresh(), 0u);
    h.claude_log("p1/new.jsonl", response(days_ago(0.3), ++k, 3));
    ASSERT_EQ(h.refresh(), 1u);
    std::ofstream(logs[2], std::ios::trunc) << response(days_ago(0.4), ++k, 4);
    ASSERT_EQ(h.refresh(), 1u);
    EXPECT_EQ(inode(), first_inode);
    restarted = h.restart();
    EXPECT_EQ(h.refresh(*restarted), 0u);
    bool compacted = false;
    for (int i = 0; i < 20 && !compacted; ++i) {
        h.append(logs[i % 2], response(days_ago(0.2), ++k, 2));
        ASSERT_EQ(h.refresh(), 1u);
        compacted = inode() != first_inode;
    }
    EXPECT_TRUE(compacted);
    EXPECT_LT(std::filesystem::file_size(file), whole + whole / 4);
    restarted = h.restart();
    EXPECT_EQ(h.refresh(*restarted), 0u);
    h.append(logs[0], response(days_ago(0.1), ++k, 1));
    EXPECT_EQ(h.refresh(*restarted), 1u);  // the restarted cache appends to the compacted file
    auto again = h.restart();
    EXPECT_EQ(h.refresh(*again), 0u);
}

// A damaged appended section makes the whole file damaged, as a damaged file is:
// rebuilt by a full read with one INFO line, the totals those of a full read.
TEST(RecordCache, ADamagedAppendedSectionIsRebuiltByAFullRead) {
    CachedHome h(true);
    const auto a = h.claude_log("p/a.jsonl", response(days_ago(1), 1, 10) + response(days_ago(2), 2, 20));
    h.claude_log("q/b.jsonl", response(days_ago(1), 3, 30));
    ASSERT_EQ(h.refresh(), 2u);
    const auto file = *h.cache.claude_file;
    const auto whole = std::filesystem::file_size(file);
    h.append(a, response(days_ago(0.5), 4, 40));
    ASSERT_EQ(h.refresh(), 1u);
    const auto size = std::filesystem::file_size(file);
    ASSERT_GT(size, whole);
    for (const std::ptrdiff_t at : {std::ptrdiff_t(whole) + 3, std::ptrdiff_t(size) - 20, std::ptrdiff_t(size) - 1}) {
        SCOPED_TRACE(at);
        const std::string good = read_file(file);
        flip_bit(file, at);
        auto capture = log::install_capture();
        auto restarted = h.restart();
        EXPECT_EQ(h.refresh(*restarted), 2u);
        EXPECT_NE(capture.text().find("lookback cache " + file.string() + " unreadable (damaged)"), std::string::npos)
            << capture.text();
        write_file(file, good);
    }
    // Cut short within the section, as a write ended by the program's end leaves it.
    std::filesystem::resize_file(file, size - 5);
    auto restarted = h.restart();
    EXPECT_EQ(h.refresh(*restarted), 2u);
}

}  // namespace
}  // namespace ledgerlark::local_usage
