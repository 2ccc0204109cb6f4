// Times OpenCode's look-back on a large database in OpenCode's own schema (the
// session table with its usage sums, the message tables and their indexes):
// the first read, an unchanged refresh, a refresh after one new message (its row
// added, then its step ended: the message and its session's sums written in one
// transaction, as OpenCode does) and one after an older message changed in
// place. Medians of five runs, each in a fresh process, beside the totals of a
// full read.
//
//   bench_local_usage_opencode /tmp/<dir> [messages]   (default 1,000,000)
//
// The database is written once as <dir>/opencode-<messages>.db (a HOME of its
// own under <dir>) and kept for later runs; each run works on a copy.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "self_child.hpp"
#include "stats.hpp"
#include "local_usage/lookback.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/record_cache.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ledgerlark;
using namespace ledgerlark::local_usage;
using Steady = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr int kDefaultMessages = 1000000;
constexpr int kMessagesPerSession = 100;
constexpr uint32_t kDays = 30;
// A write and the read after it within the grain of the file system's time
// stamps make that read open the database again; a real refresh comes minutes
// later.
constexpr std::chrono::milliseconds kSettle{2100};

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, parent_id TEXT, fork_session_id TEXT, "
    "slug TEXT NOT NULL, directory TEXT NOT NULL, title TEXT NOT NULL, version TEXT NOT NULL, "
    "cost REAL NOT NULL DEFAULT 0, tokens_input INTEGER NOT NULL DEFAULT 0, tokens_output INTEGER NOT NULL DEFAULT 0, "
    "tokens_reasoning INTEGER NOT NULL DEFAULT 0, tokens_cache_read INTEGER NOT NULL DEFAULT 0, "
    "tokens_cache_write INTEGER NOT NULL DEFAULT 0, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL);"
    "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, "
    "time_updated INTEGER NOT NULL, data TEXT NOT NULL);"
    "CREATE INDEX message_session_time_created_id_idx ON message (session_id, time_created, id);"
    "CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, type TEXT NOT NULL, "
    "seq INTEGER NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL);"
    "CREATE UNIQUE INDEX session_message_session_seq_idx ON session_message (session_id, seq);"
    "CREATE INDEX session_message_session_type_seq_idx ON session_message (session_id, type, seq);"
    "CREATE INDEX session_message_session_time_created_id_idx ON session_message (session_id, time_created, id);"
    "CREATE INDEX session_message_time_created_idx ON session_message (time_created);";

double seconds_since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        bench::fail(fmt::format("sqlite: {} in {:.80}", err ? err : "?", sql));
}

std::string assistant_data(double cost, int in, int out, int64_t created, bool completed) {
    return fmt::format(
        R"({{"agent":"build","model":{{"id":"claude-sonnet-4","providerID":"{}"}},"content":[{{"type":"text","id":"t","text":"Done: the change builds and its tests pass."}}],"cost":{:.6f},"tokens":{{"input":{},"output":{},"reasoning":0,"cache":{{"read":{},"write":0}}}},"time":{{"created":{}{}}}}})",
        in % 3 ? "anthropic" : "opencode", cost, in, out, in * 4, created,
        completed ? fmt::format(R"(,"completed":{})", created + 4000) : "");
}

// Sessions of 100 messages, every second one an assistant's, created over 90
// days; each session's sums are those of its messages.
void generate(const fs::path& path, int messages) {
    fs::create_directories(path.parent_path());
    fs::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, kSchema);
    exec(db, "BEGIN");
    sqlite3_stmt* row = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO session_message VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &row, nullptr);
    std::mt19937_64 rng(20261216);
    const int64_t now = now_ms();
    const int sessions = (messages + kMessagesPerSession - 1) / kMessagesPerSession;
    for (int s = 0; s < sessions; ++s) {
        const std::string session = fmt::format("ses_{:08}", s);
        // Ending before now: a message is never created in the future.
        int64_t at = now - 3600000 - int64_t(rng() % (90ull * 86400000));
        double cost = 0;
        int64_t in_sum = 0, out_sum = 0, cache_sum = 0;
        for (int m = 0; m < kMessagesPerSession && s * kMessagesPerSession + m < messages; ++m) {
            at += 1000 + int64_t(rng() % 20000);
            const bool assistant = m % 2 == 1;
            const int in = 100 + int(rng() % 30000), out = 10 + int(rng() % 3000);
            const double c = double(rng() % 100000) / 1e6;
            const std::string data = assistant ? assistant_data(c, in, out, at, true)
                                               : fmt::format(R"({{"text":"Look at the failing test in src/{}.cpp","files":[],"agents":[],"references":[],"time":{{"created":{}}}}})", m, at);
            if (assistant) cost += c, in_sum += in, out_sum += out, cache_sum += in * 4;
            const std::string id = fmt::format("msg_{:08}_{:03}", s, m);
            sqlite3_bind_text(row, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(row, 2, session.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(row, 3, assistant ? "assistant" : "user", -1, SQLITE_STATIC);
            sqlite3_bind_int(row, 4, m + 1);
            sqlite3_bind_int64(row, 5, at);
            sqlite3_bind_int64(row, 6, at);
            sqlite3_bind_text(row, 7, data.c_str(), int(data.size()), SQLITE_TRANSIENT);
            sqlite3_step(row);
            sqlite3_reset(row);
        }
        exec(db, fmt::format("INSERT INTO session VALUES ('{}', 'prj', NULL, NULL, 'slug', '/home/dev/project', "
                             "'Fix the build', '2.1.0', {:.6f}, {}, {}, 0, {}, 0, {}, {})",
                             session, cost, in_sum, out_sum, cache_sum, at, at));
    }
    sqlite3_finalize(row);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// One new message in the newest session as OpenCode writes it: the row when the
// step starts, then the message and its session's sums when it ends.
void add_message(const fs::path& path, int run) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const int64_t at = now_ms();
    const std::string id = fmt::format("msg_bench_{}_{}", run, at);
    exec(db, fmt::format("INSERT INTO session_message SELECT '{}', 'ses_00000000', 'assistant', "
                         "(SELECT max(seq) + 1 FROM session_message WHERE session_id = 'ses_00000000'), {}, {}, '{}'",
                         id, at, at, assistant_data(0, 0, 0, at, false)));
    exec(db, fmt::format("BEGIN; UPDATE session_message SET data = '{}', time_updated = {} WHERE id = '{}';"
                         "UPDATE session SET cost = cost + 0.01, tokens_input = tokens_input + 500, "
                         "tokens_output = tokens_output + 70 WHERE id = 'ses_00000000'; COMMIT;",
                         assistant_data(0.01, 500, 70, at, true), at + 10, id));
    sqlite3_close(db);
}

// An older message retried in place: its figures and its session's sums move.
void change_message(const fs::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const int64_t at = now_ms();
    exec(db, fmt::format("BEGIN; UPDATE session_message SET data = json_set(data, '$.cost', 0.5, '$.tokens.input', 9), "
                         "time_updated = {} WHERE id = 'msg_00000001_001';"
                         "UPDATE session SET cost = cost + 0.5, tokens_input = tokens_input + 9 "
                         "WHERE id = 'ses_00000001'; COMMIT;",
                         at));
    sqlite3_close(db);
}

struct Figures {
    double first = 0, unchanged = 0, added = 0, changed = 0;
    uint64_t added_bytes = 0, changed_bytes = 0, full_bytes = 0;
    bool match = true;
};

// The child: one kept state through the four reads on its own copy.
int child(const fs::path& home, int run) {
    platform::MapEnvironment env;
    env.set("HOME", home.string());
    const platform::ManualClock clock{platform::SystemTime{std::chrono::milliseconds(now_ms() + 60000)}};
    const fs::path db = home / ".local/share/opencode/opencode.db";
    LookbackCache cache;
    const ReadContext kept{env, clock, 1, &cache}, whole{env, clock, 1};
    Figures f;
    const auto timed = [&](double& secs) {
        const auto start = Steady::now();
        auto r = scan_opencode_messages(kDays, kept);
        secs = seconds_since(start);
        const auto full = scan_opencode_messages(kDays, whole);
        f.full_bytes = full.bytes_read;
        f.match = f.match && r.usage == full.usage && r.failure.empty();
        return r.bytes_read;
    };
    timed(f.first);
    std::this_thread::sleep_for(kSettle);
    timed(f.unchanged);
    add_message(db, run);
    std::this_thread::sleep_for(kSettle);
    f.added_bytes = timed(f.added);
    change_message(db);
    std::this_thread::sleep_for(kSettle);
    f.changed_bytes = timed(f.changed);
    std::printf("%.6f %.6f %.6f %.6f %llu %llu %llu %d\n", f.first, f.unchanged, f.added, f.changed,
                (unsigned long long)f.added_bytes, (unsigned long long)f.changed_bytes,
                (unsigned long long)f.full_bytes, f.match ? 1 : 0);
    return 0;
}

Figures run_child(const fs::path& home, int run) {
    const std::string out = bench::run_self({"--child", home.string(), std::to_string(run)});
    Figures f;
    unsigned long long ab = 0, cb = 0, fb = 0;
    int match = 0;
    if (std::sscanf(out.c_str(), "%lf %lf %lf %lf %llu %llu %llu %d", &f.first, &f.unchanged, &f.added, &f.changed, &ab,
                    &cb, &fb, &match) != 8)
        bench::fail("a run gave no figures: " + out);
    f.added_bytes = ab, f.changed_bytes = cb, f.full_bytes = fb, f.match = match == 1;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--child") return child(argv[2], std::atoi(argv[3]));
    if (argc < 2 || !std::string_view(argv[1]).starts_with("/tmp/")) {
        std::fprintf(stderr, "usage: %s /tmp/<dir> [messages]\n", argv[0]);
        return 2;
    }
    const int messages = argc > 2 ? std::atoi(argv[2]) : kDefaultMessages;
    const fs::path dir = argv[1];
    const fs::path source = dir / fmt::format("opencode-{}.db", messages);
    if (!fs::exists(source)) {
        const auto start = Steady::now();
        generate(source, messages);
        fmt::print("wrote {} messages in {} ({:.0f} MB) in {:.1f} s\n", messages, source.string(),
                   fs::file_size(source) / 1e6, seconds_since(start));
    }
    const fs::path home = dir / "home";
    const fs::path db = home / ".local/share/opencode/opencode.db";
    std::vector<Figures> runs;
    for (int run = 0; run < kRuns; ++run) {
        fs::create_directories(db.parent_path());
        fs::copy_file(source, db, fs::copy_options::overwrite_existing);
        runs.push_back(run_child(home, run));
    }
    fs::remove_all(home);
    const auto med = [&](double Figures::*field) {
        std::vector<double> v;
        for (const auto& f : runs) v.push_back(f.*field);
        return bench::median(v);
    };
    bool match = true;
    for (const auto& f : runs) match = match && f.match;
    const double first = med(&Figures::first);
    fmt::print("opencode, {} messages, medians of {} runs (one thread):\n", messages, kRuns);
    fmt::print("  first read     {:8.1f} ms\n", first * 1e3);
    fmt::print("  unchanged      {:8.1f} ms ({:.1f}% of the first)\n", med(&Figures::unchanged) * 1e3,
               100 * med(&Figures::unchanged) / first);
    fmt::print("  one new message{:8.1f} ms ({:.1f}%), {} of {} bytes read\n", med(&Figures::added) * 1e3,
               100 * med(&Figures::added) / first, runs.back().added_bytes, runs.back().full_bytes);
    fmt::print("  one changed    {:8.1f} ms ({:.1f}%), {} bytes read\n", med(&Figures::changed) * 1e3,
               100 * med(&Figures::changed) / first, runs.back().changed_bytes);
    fmt::print("  totals against a full read after each: {}\n", match ? "MATCH" : "MISMATCH");
    return match ? 0 : 1;
}
