// Times the three look-back readers on a generated HOME (bench_local_usage_generate)
// with 1, 2 and 4 threads, warm cache, medians of five runs, beside the floor of
// this machine in the same run: the same files read through the same buffer on the same threads, counting
// line feeds and nothing else. Each reader run is a fresh child process, so that
// its peak memory is its own. The totals are checked against the reference readers.
// Then the record cache: first read, unchanged refresh, one append (and the bytes
// it wrote to the cache file), as times and as ratios to the floor.
// `--only <reader>` (claude_code, codex, opencode) times that reader alone;
// `--no-reference` leaves out the reference readers (minutes on a large HOME).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "local_usage/line_stream.hpp"
#include "local_usage/lookback.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/record_cache.hpp"
#include "platform/core/time_format.hpp"
#include "local_usage/reference/reference_readers.hpp"
#include "self_child.hpp"

namespace {

using namespace ledgerlark;
using namespace ledgerlark::local_usage;
using Steady = std::chrono::steady_clock;

constexpr int kRuns = 5;
const unsigned kThreadCounts[] = {1, 2, 4};

double seconds_since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Pages this process touched for the first time so far: on a virtual machine whose
// host backs guest memory lazily, each can cost tens of microseconds.
// Bytes this process handed to write(2) so far.
long bytes_written() {
    std::ifstream in("/proc/self/io");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("wchar:")) return std::atol(line.c_str() + 6);
    return -1;
}

long minor_faults() {
    struct rusage ru;
    return ::getrusage(RUSAGE_SELF, &ru) == 0 ? ru.ru_minflt : 0;
}

struct FloorResult {
    double seconds = 0;
    uint64_t bytes = 0, lines = 0, longest = 0;
};

// Reads the files as the scan does and counts line feeds; `longest` tracks the
// longest line when asked (not in the timed runs).
FloorResult floor_scan(const std::vector<std::string>& paths, unsigned threads, bool longest = false) {
    threads = scan_thread_count(threads, paths.size());
    std::vector<std::unique_ptr<ScanBuffer>> buffers;
    std::vector<FloorResult> per(threads);
    for (unsigned i = 0; i < threads; ++i) buffers.push_back(std::make_unique<ScanBuffer>());
    const auto start = Steady::now();
    for_each_index_parallel(paths.size(), threads, [&](size_t i, unsigned w) {
        std::string error;
        const int fd = open_foreign_regular(paths[i], error);
        if (fd < 0) return;
        char* d = buffers[w]->data();
        const size_t cap = buffers[w]->capacity();
        uint64_t run = 0;
        for (ssize_t n; (n = ::read(fd, d, cap)) > 0;) {
            per[w].bytes += uint64_t(n);
            const char* p = d;
            const char* end = d + n;
            while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) {
                ++per[w].lines;
                if (longest) {
                    per[w].longest = std::max(per[w].longest, run + uint64_t(nl - p));
                    run = 0;
                }
                p = nl + 1;
            }
            if (longest) run += uint64_t(end - p);
        }
        ::close(fd);
    });
    FloorResult r;
    r.seconds = seconds_since(start);
    for (const auto& p : per) {
        r.bytes += p.bytes;
        r.lines += p.lines;
        r.longest = std::max(r.longest, p.longest);
    }
    return r;
}

// The files each reader opens on the generated HOME (both Claude Code folders,
// the Codex sessions and archived sessions).
std::vector<std::string> claude_files(const std::string& home) {
    auto files = claude_project_files(home + "/.config/claude/projects");
    for (auto& f : claude_project_files(home + "/.claude/projects")) files.push_back(std::move(f));
    return files;
}

std::vector<std::string> codex_files(const std::string& home, int64_t cutoff_ms) {
    auto files = codex_session_files(home + "/.codex/sessions", cutoff_ms);
    for (auto& f : codex_archived_files(home + "/.codex/archived_sessions", cutoff_ms)) files.push_back(std::move(f));
    return files;
}

struct ChildResult {
    double seconds = 0;
    uint64_t bytes = 0, files = 0;
    long peak_kb = 0, start_kb = 0;
    LookbackUsage usage;
};

// One response (Claude Code) or turn (Codex) appended to the newest listed file,
// or one assistant message added to OpenCode's database. The runs share one clock,
// so the message takes the real time, its own in every run, as OpenCode's would.
void append_one(const std::string& reader, const std::string& home, int64_t now_ms, int64_t cutoff_ms) {
    if (reader == "opencode") {
        const int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        sqlite3* db = nullptr;
        if (sqlite3_open((home + "/.local/share/opencode/opencode.db").c_str(), &db) == SQLITE_OK)
            sqlite3_exec(db,
                         fmt::format(R"(INSERT INTO message VALUES ('msg_bench_{}', 'ses', {}, {}, '{{"role":"assistant","cost":0.01,"providerID":"opencode","tokens":{{"input":5,"output":7}}}}'))",
                                     at, at, at)
                             .c_str(),
                         nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return;
    }
    const auto files = reader == "claude_code" ? claude_files(home) : codex_files(home, cutoff_ms);
    if (files.empty()) return;
    const std::string ts = platform::format_rfc3339_utc(platform::SystemTime{std::chrono::milliseconds(now_ms)});
    const std::string line =
        reader == "claude_code"
            ? fmt::format(R"({{"type":"assistant","timestamp":"{}","message":{{"id":"msg_bench_{}","role":"assistant","usage":{{"input_tokens":5,"output_tokens":7}}}},"requestId":"req_bench_{}"}})",
                          ts, now_ms, now_ms)
            : fmt::format(R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":{{"last_token_usage":{{"input_tokens":5,"output_tokens":7,"total_tokens":12}}}}}}}})",
                          ts);
    std::ofstream(files.back(), std::ios::app | std::ios::binary) << line << "\n";
}

// The record cache in one process: the first read (no cache file), an unchanged
// refresh, a refresh after one appended record; or, with "restart", one read that
// starts from the cache file alone. One line: the seconds of each, the records
// kept, peak memory.
int cache_child(const std::string& what, unsigned threads, const std::string& home, uint32_t days, int64_t now_ms) {
    const bool restart = what.ends_with("-restart");
    const std::string reader = restart ? what.substr(0, what.size() - 8) : what;
    platform::MapEnvironment env;
    env.set("HOME", home);
    const platform::ManualClock clock{platform::SystemTime{std::chrono::milliseconds(now_ms)}};
    LookbackCache cache;
    // Inside the generated HOME (outside the folders the readers walk), so that
    // benchmarks run on other HOMEs at the same time keep files of their own.
    const std::filesystem::path file = std::filesystem::path(home) / (".ledgerlark-bench-" + reader + ".cache");
    if (reader != "opencode") (reader == "claude_code" ? cache.claude_file : cache.codex_file) = file;
    if (!restart) std::filesystem::remove(file);
    const ReadContext ctx{env, clock, threads, &cache};
    const auto read = [&] {
        const auto start = Steady::now();
        if (reader == "claude_code")
            scan_claude_projects(days, ctx);
        else if (reader == "codex")
            scan_codex_sessions(days, ctx, machine::CodexAuthMode::apikey_openai);
        else
            scan_opencode_messages(days, ctx);
        return seconds_since(start);
    };
    const long faults_before = minor_faults();
    const double first = read();
    const long first_faults = minor_faults() - faults_before;
    double unchanged = 0, appended = 0, later = 0;
    long appended_written = 0;
    if (!restart) {
        unchanged = read();
        append_one(reader, home, now_ms, lookback_cutoff_ms(clock.now(), days));
        // A database read within 2 s of a write (the time stamps' grain) must be
        // read again at the next refresh; a real one comes minutes later.
        if (reader == "opencode") std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        const long written_before = bytes_written();
        appended = read();
        appended_written = bytes_written() - written_before;
        later = read();  // unchanged again, with what the earlier refreshes kept
    }
    const size_t kept = reader == "claude_code" ? cache.claude.records()
                        : reader == "codex"     ? cache.codex.records()
                                                : cache.opencode.messages();
    std::printf("%.6f %.6f %.6f %zu %ld %.6f %ld %ld\n", first, unchanged, appended, kept, status_kb("VmHWM:"), later,
                first_faults, appended_written);
    return 0;
}

// The child: one reader run, one line of figures on standard output.
int child_main(const std::string& reader, unsigned threads, const std::string& home, uint32_t days, int64_t now_ms) {
    platform::MapEnvironment env;
    env.set("HOME", home);
    const platform::ManualClock clock{platform::SystemTime{std::chrono::milliseconds(now_ms)}};
    const ReadContext ctx{env, clock, threads};
    const long start_kb = status_kb("VmRSS:");
    if (reader.starts_with("floor-")) {  // the floor, under the same conditions as a reader
        const auto files = reader == "floor-claude_code" ? claude_files(home)
                                                         : codex_files(home, lookback_cutoff_ms(clock.now(), days));
        const auto f = floor_scan(files, threads);
        std::printf("%.6f %llu %zu %ld %ld 0 0 0 0 -\n", f.seconds, (unsigned long long)f.bytes, files.size(),
                    status_kb("VmHWM:"), start_kb);
        return 0;
    }
    if (reader.starts_with("cache-")) return cache_child(reader.substr(6), threads, home, days, now_ms);
    const auto start = Steady::now();
    ReaderReport r = reader == "claude_code" ? scan_claude_projects(days, ctx)
                     : reader == "codex"     ? scan_codex_sessions(days, ctx, machine::CodexAuthMode::apikey_openai)
                                             : scan_opencode_messages(days, ctx);
    const double secs = seconds_since(start);
    std::printf("%.6f %llu %llu %ld %ld %llu %llu %.9f %.9f %s\n", secs, (unsigned long long)r.bytes_read,
                (unsigned long long)r.files_opened, status_kb("VmHWM:"), start_kb,
                (unsigned long long)r.usage.input_tokens, (unsigned long long)r.usage.output_tokens, r.usage.cost_usd,
                r.usage.cost_zen, r.failure.empty() ? "-" : r.failure.c_str());
    return 0;
}

std::string child_output(const std::string& reader, unsigned threads, const std::string& home, uint32_t days,
                         int64_t now_ms) {
    return bench::run_self({"--child", reader, std::to_string(threads), home, std::to_string(days), std::to_string(now_ms)});
}

ChildResult run_child(const std::string& reader, unsigned threads, const std::string& home, uint32_t days,
                      int64_t now_ms) {
    const std::string out = child_output(reader, threads, home, days, now_ms);
    ChildResult r;
    unsigned long long bytes = 0, files = 0, in = 0, outt = 0;
    std::sscanf(out.c_str(), "%lf %llu %llu %ld %ld %llu %llu %lf %lf", &r.seconds, &bytes, &files, &r.peak_kb,
                &r.start_kb, &in, &outt, &r.usage.cost_usd, &r.usage.cost_zen);
    r.bytes = bytes, r.files = files;
    r.usage.input_tokens = in, r.usage.output_tokens = outt, r.usage.total_tokens = in + outt;
    r.usage.window_days = days;
    return r;
}

// The median of kRuns (the machine may be shared), the reader and its floor
// taken in turn so that both see the same load.
std::pair<ChildResult, ChildResult> median_of(const std::string& reader, unsigned threads, const std::string& home,
                                              uint32_t days, int64_t now_ms) {
    std::vector<ChildResult> runs, floors;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(run_child(reader, threads, home, days, now_ms));
        if (reader != "opencode") floors.push_back(run_child("floor-" + reader, threads, home, days, now_ms));
    }
    const auto median = [](std::vector<ChildResult>& v) {
        if (v.empty()) return ChildResult{};
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
        return v[v.size() / 2];
    };
    return {median(runs), median(floors)};
}

bool same_totals(const LookbackUsage& a, const LookbackUsage& b) {
    return a.input_tokens == b.input_tokens && a.output_tokens == b.output_tokens &&
           std::abs(a.cost_usd - b.cost_usd) <= 1e-6 * std::max(1.0, b.cost_usd) &&
           std::abs(a.cost_zen - b.cost_zen) <= 1e-6 * std::max(1.0, b.cost_zen);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string_view(argv[1]) == "--child")
        return child_main(argv[2], unsigned(std::atoi(argv[3])), argv[4], uint32_t(std::atoi(argv[5])),
                          std::atoll(argv[6]));
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> readers = {"claude_code", "codex", "opencode"};
    bool reference_check = true;
    while (!args.empty() && args[0].starts_with("--")) {
        if (args[0] == "--only" && args.size() >= 2) {
            readers = {args[1]};
            args.erase(args.begin(), args.begin() + 2);
        } else if (args[0] == "--no-reference") {
            reference_check = false;
            args.erase(args.begin());
        } else {
            args.clear();
        }
    }
    if (args.empty()) {
        std::fprintf(stderr, "usage: %s [--only claude_code|codex|opencode] [--no-reference] <generated home> [days]\n",
                     argv[0]);
        return 2;
    }
    const auto wanted = [&](std::string_view reader) {
        return reference_check && std::ranges::find(readers, reader) != readers.end();
    };
    const std::string home = std::filesystem::absolute(args[0]).string();
    const uint32_t days = args.size() > 1 ? uint32_t(std::atoi(args[1].c_str())) : 30;
    const auto now = platform::system_clock().now();
    const int64_t now_ms = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const int64_t cutoff = lookback_cutoff_ms(now, days);

    const auto claude_all = claude_files(home);
    const auto codex_all = codex_files(home, INT64_MIN);
    const auto walk_start = Steady::now();
    const auto codex_recent = codex_files(home, cutoff);
    const double walk_secs = seconds_since(walk_start);

    // Warm the cache and find the longest line.
    const auto claude_lines = floor_scan(claude_all, 4, true);
    floor_scan(codex_all, 4);
    fmt::print("HOME {}: window {} days, {} threads available\n", home, days, std::thread::hardware_concurrency());
    fmt::print("claude_code: {} files, {:.0f} MB, longest line {:.1f} MB\n", claude_all.size(),
               claude_lines.bytes / 1e6, claude_lines.longest / 1e6);
    fmt::print("codex: {} session files, {} inside the window; walk with one stat per file: {:.1f} ms\n\n",
               codex_all.size(), codex_recent.size(), walk_secs * 1e3);

    fmt::print("{:<12} {:>7} {:>9} {:>9} {:>7} {:>10} {:>12} {:>10}\n", "reader", "threads", "wall ms", "MB/s",
               "files", "floor ms", "floor MB/s", "vs floor");
    std::vector<std::pair<std::string, ChildResult>> results;
    std::vector<std::pair<std::string, double>> floor_2_threads;  // the cache runs' floor
    for (const std::string& reader : readers) {
        for (unsigned threads : kThreadCounts) {
            const auto [r, f] = median_of(reader, threads, home, days, now_ms);
            results.emplace_back(reader, r);
            if (threads == 2) floor_2_threads.emplace_back(reader, f.seconds);
            std::string floor_cols = fmt::format("{:>10} {:>12} {:>10}", "-", "-", "-");
            if (reader != "opencode")
                floor_cols = fmt::format("{:>10.1f} {:>12.0f} {:>9.0f}%", f.seconds * 1e3, f.bytes / 1e6 / f.seconds,
                                         100 * (r.bytes / r.seconds) / (f.bytes / f.seconds));
            fmt::print("{:<12} {:>7} {:>9.1f} {:>9.0f} {:>7} {} peak RSS {:.1f} MB (+{:.1f} MB over start)\n", reader,
                       threads, r.seconds * 1e3, r.bytes / 1e6 / r.seconds, r.files, floor_cols, r.peak_kb / 1024.0,
                       (r.peak_kb - r.start_kb) / 1024.0);
        }
    }

    fmt::print("\nreference readers (one thread, nlohmann):\n");
    const auto check = [&](const std::string& reader, const LookbackUsage& ref, double secs) {
        bool all = true;
        for (const auto& [name, r] : results)
            if (name == reader) all = all && same_totals(r.usage, ref);
        fmt::print("  {:<12} in {} out {} cost {:.6f} zen {:.6f} ({:.1f} s): {}\n", reader, ref.input_tokens,
                   ref.output_tokens, ref.cost_usd, ref.cost_zen, secs, all ? "fast readers MATCH" : "MISMATCH");
        return all;
    };
    bool ok = true;
    auto t = Steady::now();
    if (wanted("claude_code")) {
        const auto claude_ref =
            reference::claude_usage({home + "/.config/claude/projects", home + "/.claude/projects"}, cutoff, days);
        ok = check("claude_code", claude_ref, seconds_since(t)) && ok;
    }
    if (wanted("codex")) {
        t = Steady::now();
        const auto codex_ref = reference::codex_usage(home + "/.codex", cutoff, true, days);
        ok = check("codex", codex_ref, seconds_since(t)) && ok;
    }
    if (wanted("opencode")) {
        t = Steady::now();
        const auto opencode_ref = reference::opencode_usage(
            {home + "/.local/share/opencode/opencode-beta.db", home + "/.local/share/opencode/opencode.db"}, {}, cutoff,
            days);
        ok = check("opencode", opencode_ref, seconds_since(t)) && ok;
    }
    fmt::print("\nwith the record cache (2 threads; medians of {} runs; one response, turn or message added per run):\n",
               kRuns);
    for (const std::string& reader : readers) {
        std::vector<std::array<double, 4>> runs;
        std::vector<double> restarts, written;
        size_t records = 0;
        long peak = 0, restart_peak = 0, restart_faults = 0;
        for (int i = 0; i < kRuns; ++i) {
            const std::string out = child_output("cache-" + reader, 2, home, days, now_ms);
            std::array<double, 4> t{};
            long kb = 0, faults = 0, bytes = 0;
            std::sscanf(out.c_str(), "%lf %lf %lf %zu %ld %lf %ld %ld", &t[0], &t[1], &t[2], &records, &kb, &t[3],
                        &faults, &bytes);
            runs.push_back(t);
            written.push_back(double(bytes));
            peak = std::max(peak, kb);
            const std::string again = child_output("cache-" + reader + "-restart", 2, home, days, now_ms);
            double r = 0, u = 0, a = 0, l = 0;
            size_t n = 0;
            std::sscanf(again.c_str(), "%lf %lf %lf %zu %ld %lf %ld", &r, &u, &a, &n, &kb, &l, &restart_faults);
            restarts.push_back(r);
            restart_peak = std::max(restart_peak, kb);
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::vector<double> first, unchanged, appended, later;
        for (const auto& t : runs)
            first.push_back(t[0]), unchanged.push_back(t[1]), appended.push_back(t[2]), later.push_back(t[3]);
        const double f = median(first);
        fmt::print("  {:<12} first {:.1f} ms; unchanged {:.1f} ms ({:.1f}%); after a restart {:.1f} ms ({:.1f}%, {} new pages); "
                   "after one append {:.1f} ms ({:.1f}%); unchanged later {:.1f} ms ({:.1f}%); {} records kept "
                   "({:.1f} MB); peak RSS {:.1f} MB, restart {:.1f} MB\n",
                   reader, f * 1e3, median(unchanged) * 1e3, 100 * median(unchanged) / f, median(restarts) * 1e3,
                   100 * median(restarts) / f, restart_faults, median(appended) * 1e3, 100 * median(appended) / f,
                   median(later) * 1e3, 100 * median(later) / f, records,
                   records * (reader == "opencode" ? sizeof(OpencodeUse) : sizeof(CountedRecord)) / 1e6, peak / 1024.0,
                   restart_peak / 1024.0);
        double floor_secs = 0;
        for (const auto& [name, secs] : floor_2_threads)
            if (name == reader) floor_secs = secs;
        if (floor_secs > 0)
            fmt::print("  {:<12} as ratios to the read floor ({:.1f} ms): first {:.3f}, unchanged {:.4f}, after one "
                       "append {:.4f}; the append wrote {:.1f} KB to the cache file\n",
                       reader, floor_secs * 1e3, f / floor_secs, median(unchanged) / floor_secs,
                       median(appended) / floor_secs, median(written) / 1e3);
    }

    return ok ? 0 : 1;
}
