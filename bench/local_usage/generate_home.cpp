// Writes the HOME of a heavy user of the three coding tools into a new or empty
// folder given on the command line: Claude Code projects (by default at least
// 1 GB in at least 5,000 files, some tool-output lines over 10 MB, each response
// written as one to three lines that share its ids and usage; a fifth under
// ~/.config/claude, some subagent transcripts), Codex sessions (at least 1 GB, 90 %
// of the files older than a 30-day window; re-emitted usage, subagents, forks,
// archived sessions, several models) and OpenCode databases of 100,000 and 10,000
// messages.
//
// Options shape the Claude Code part: --claude-files N, --claude-mb N, and
// --claude-folders N, which spreads the files over that many folders as the tool
// does for a user with many projects and sub-agents (a third project folders, the
// rest pairs of <session>/subagents holding every seventh file); --claude-only
// leaves the other tools out.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/core/time_format.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

struct ClaudeShape {
    size_t files = 5200;
    size_t bytes = size_t(1100) << 20;
    size_t folders = 0;  // 0: 40 projects, each subagent transcript in a session folder of its own
};
constexpr size_t kHugeLines = 24;
constexpr size_t kCodexFiles = 2000;
constexpr size_t kCodexBytes = size_t(1100) << 20;
constexpr int kOpencodeMessages = 100000;

std::mt19937_64 rng(20250615);
size_t pick(size_t n) { return size_t(rng() % n); }

// JSON-escaped text that looks like code and tool output: escaped line feeds,
// quotes and tabs, colour escapes, some non-ASCII words. Slices are cut at spaces,
// so no escape or character is ever split.
std::string make_corpus(size_t bytes) {
    static const char* words[] = {"def", "return", "self", "usage", "if", "else", "for", "const", "std::string",
                                  "import", "from", "\\\"usage\\\"", "token", "count", "message", "=", "==", "+",
                                  "(x)", "[0]", "{}", "café", "日本語", "naïve", "\\t", "\\\\", "README.md",
                                  "\\u001b[32mok\\u001b[0m", "src/main.cpp:42:", "error:", "warning:", "TODO"};
    std::string out;
    out.reserve(bytes + 64);
    while (out.size() < bytes) {
        const size_t n = 3 + pick(12);
        for (size_t i = 0; i < n; ++i) {
            out += words[pick(std::size(words))];
            out += ' ';
        }
        out += "\\n ";
    }
    return out;
}

const std::string& corpus() {
    static const std::string c = make_corpus(size_t(48) << 20);
    return c;
}

std::string text(size_t size) {
    const auto& c = corpus();
    size = std::min(size, c.size() - 2);
    size_t start = pick(c.size() - size);
    while (start > 0 && c[start - 1] != ' ') --start;
    size_t end = start + size;
    while (end > start && c[end - 1] != ' ') --end;
    return c.substr(start, end - start);
}

std::string uuid() { return fmt::format("{:016x}-{:04x}", rng(), rng() & 0xFFFF); }
std::string iso(Clock::time_point t) { return ledgerlark::platform::format_rfc3339_utc(t); }
Clock::time_point days_back(double d) {
    return Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(d * 86400));
}

void write(const fs::path& path, const std::string& content, Clock::time_point mtime) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    timespec ts[2] = {{time_t(ns / 1000000000), long(ns % 1000000000)}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

size_t claude_session(std::string& out, size_t target, Clock::time_point start, bool huge) {
    size_t longest = 0;
    auto t = start;
    const std::string session = uuid();
    const auto common = [&](std::string_view type) {
        t += std::chrono::seconds(1 + pick(40));
        return fmt::format(R"("parentUuid":"{}","isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":"{}","version":"1.0.51","type":"{}","uuid":"{}","timestamp":"{}")",
                           uuid(), session, type, uuid(), iso(t));
    };
    if (pick(3) == 0) out += R"({"type":"summary","summary":"Refactor the usage parser","leafUuid":")" + uuid() + "\"}\n";
    bool huge_done = !huge;
    while (out.size() < target || !huge_done) {
        const size_t before = out.size();
        switch (pick(10)) {
            case 0:
            case 1:
                out += "{" + common("user") + R"(,"message":{"role":"user","content":")" + text(80 + pick(600)) + "\"}}\n";
                break;
            case 2:
            case 3:
            case 4: {
                // One response is written as one line per content block (thinking,
                // text, tool use), each repeating the message id, request id and usage.
                const std::string message_id = "msg_" + uuid(), request_id = "req_" + uuid();
                const std::string usage = fmt::format(
                    R"("usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},"output_tokens":{},"service_tier":"standard"}})",
                    pick(50), pick(20000), pick(150000), pick(3000));
                std::vector<std::string> blocks;
                if (pick(2) == 0)
                    blocks.push_back(R"({"type":"thinking","thinking":")" + text(200 + pick(1500)) +
                                     R"(","signature":"Eu)" + uuid() + "\"}");
                blocks.push_back(R"({"type":"text","text":")" + text(100 + pick(2500)) + "\"}");
                if (pick(3) == 0)
                    blocks.push_back(R"({"type":"tool_use","id":"toolu_)" + uuid() +
                                     R"(","name":"Write","input":{"file_path":"/home/dev/project/src/a.py","content":")" +
                                     text(2000 + pick(40000)) + "\"}}");
                for (const auto& block : blocks) {
                    out += "{" + common("assistant") + R"(,"message":{"id":")" + message_id +
                           R"(","type":"message","role":"assistant","model":"claude-sonnet-4","content":[)" + block +
                           R"(],"stop_reason":null,)" + usage + R"(},"requestId":")" + request_id + "\"}\n";
                }
                break;
            }
            default: {
                size_t size = 300 + (pick(4) == 0 ? pick(100000) : pick(8000));
                if (!huge_done && out.size() >= target / 2) {
                    size = (10 << 20) + pick(2 << 20);
                    huge_done = true;
                }
                out += "{" + common("user") + R"(,"message":{"role":"user","content":[{"tool_use_id":"toolu_)" + uuid() +
                       R"(","type":"tool_result","content":")" + text(size) + R"(","is_error":false}]},"toolUseResult":{"stdout":"","stderr":""}})" "\n";
            }
        }
        longest = std::max(longest, out.size() - before);
    }
    return longest;
}

// Where the i-th file goes, below HOME.
std::string claude_file_path(const ClaudeShape& shape, size_t i, const std::vector<std::string>& sessions) {
    if (shape.folders == 0) {
        // A fifth under ~/.config/claude, where current releases write; some are
        // subagent transcripts beside their session.
        const std::string root = i % 5 == 0 ? ".config/claude" : ".claude";
        const std::string name = i % 7 == 0 ? fmt::format("{}/subagents/agent-{}", uuid(), uuid()) : uuid();
        return fmt::format("{}/projects/-home-dev-project{}/{}.jsonl", root, i % 40, name);
    }
    // Project p lies under ~/.config/claude when p % 5 == 0; session folder s of
    // project s % projects holds the subagent transcripts of files i % 7 == 0.
    const size_t projects = sessions.empty() ? shape.folders : shape.folders - 2 * sessions.size();
    const auto root = [](size_t p) { return p % 5 == 0 ? ".config/claude" : ".claude"; };
    if (i % 7 == 0 && !sessions.empty()) {
        const size_t s = (i / 7) % sessions.size();
        const size_t p = s % projects;
        return fmt::format("{}/projects/-home-dev-project{}/{}/subagents/agent-{}.jsonl", root(p), p, sessions[s], uuid());
    }
    const size_t p = i % projects;
    return fmt::format("{}/projects/-home-dev-project{}/{}.jsonl", root(p), p, uuid());
}

void claude_projects(const fs::path& home, const ClaudeShape& shape) {
    size_t bytes = 0, longest = 0;
    std::vector<std::string> sessions((shape.folders - shape.folders / 3) / 2);
    for (auto& s : sessions) s = uuid();
    std::string content;
    for (size_t i = 0; i < shape.files; ++i) {
        content.clear();
        // The mean of what is left, so that the long lines and each session's
        // last line past its target still give the bytes asked for.
        const size_t mean = std::max<size_t>(4096, (shape.bytes - std::min(bytes, shape.bytes)) / (shape.files - i));
        const size_t target = mean / 4 + pick(mean * 3 / 2);
        const auto start = days_back(double(pick(60 * 24)) / 24);
        const bool huge = i % std::max<size_t>(1, shape.files / kHugeLines) == 7;
        longest = std::max(longest, claude_session(content, target, start, huge));
        write(home / claude_file_path(shape, i, sessions), content, Clock::now());
        bytes += content.size();
    }
    fmt::print("claude_code: {} files, {:.0f} MB, longest line {:.1f} MB\n", shape.files, bytes / 1e6, longest / 1e6);
}

// The cumulative counts of one Codex session as the tool keeps them.
struct CodexTotals {
    uint64_t in = 0, cached = 0, out = 0, reason = 0;
};

std::string codex_usage_json(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    return fmt::format(
        R"({{"input_tokens":{},"cached_input_tokens":{},"output_tokens":{},"reasoning_output_tokens":{},"total_tokens":{}}})",
        a, b, c, d, a + c);
}

std::string codex_token_count(const std::string& ts, const std::string& info) {
    return R"({"timestamp":")" + ts + R"(","type":"event_msg","payload":{"type":"token_count","info":)" + info +
           R"(,"rate_limits":{"primary":{"used_percent":12.0,"window_minutes":300,"resets_in_seconds":9000}}}})" "\n";
}

// Lines of a session up to `target` bytes, as the tool writes them: each turn
// opens with a turn_context and a token_count repeating the previous info, the
// turn's usage comes as total and last counts, now and then an event without
// info or one repeated byte for byte. `infos` receives every info written.
void codex_turns(std::string& out, size_t target, const std::function<std::string()>& stamp, CodexTotals& totals,
                 std::vector<std::string>* infos) {
    static const char* models[] = {"gpt-5-codex", "gpt-5-codex", "gpt-5", "gpt-5-mini"};
    std::string last_info;
    while (out.size() < target) {
        switch (pick(6)) {
            case 0:
                out += R"({"timestamp":")" + stamp() + R"(","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" + text(100 + pick(1500)) + "\"}]}}\n";
                break;
            case 1:
                out += R"({"timestamp":")" + stamp() + R"(","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"rg token_count\"]}","call_id":"call_)" + uuid() + "\"}}\n";
                break;
            case 2:
            case 3:
                out += R"({"timestamp":")" + stamp() + R"(","type":"response_item","payload":{"type":"function_call_output","call_id":"call_)" + uuid() + R"(","output":"{\"output\":\")" + text(500 + pick(20000)) + "\\\"}\"}}\n";
                break;
            case 4: {
                out += R"({"timestamp":")" + stamp() + R"(","type":"turn_context","payload":{"cwd":"/home/dev/project","approval_policy":"on-request","sandbox_policy":{"type":"workspace-write","network_access":false},"model":")" +
                       models[pick(std::size(models))] + R"(","effort":"medium","summary":"auto"}})" "\n";
                if (!last_info.empty()) out += codex_token_count(stamp(), last_info);  // the turn opens re-emitting
                if (pick(3) == 0) out += codex_token_count(stamp(), "null");
                // The tool's own form: cached tokens are part of input_tokens, reasoning
                // tokens part of output_tokens, total_tokens = input + output.
                const uint64_t in = 2000 + pick(30000), cached = pick(in), o = 1 + pick(3000), r = pick(o);
                totals.in += in, totals.cached += cached, totals.out += o, totals.reason += r;
                last_info = R"({"total_token_usage":)" + codex_usage_json(totals.in, totals.cached, totals.out, totals.reason) +
                            R"(,"last_token_usage":)" + codex_usage_json(in, cached, o, r) + R"(,"model_context_window":272000})";
                const std::string line = codex_token_count(stamp(), last_info);
                out += line;
                if (pick(20) == 0) out += line;  // repeated byte for byte
                if (infos) infos->push_back(last_info);
                break;
            }
            default:
                out += R"({"timestamp":")" + stamp() + R"(","type":"event_msg","payload":{"type":"agent_message","message":")" + text(50 + pick(800)) + "\"}}\n";
        }
    }
}

std::string codex_meta(const std::string& ts, bool subagent) {
    return R"({"timestamp":")" + ts + R"(","type":"session_meta","payload":{"id":")" + uuid() +
           R"(","cwd":"/home/dev/project","originator":"codex_cli_rs","cli_version":"0.46.0","source":)" +
           (subagent ? R"({"subagent":{"thread_spawn":{"parent_thread_id":")" + uuid() + R"(","depth":1}}})" : R"("cli")") +
           R"(,"instructions":")" + text(2000) + "\"}}\n";
}

// Of the sessions inside the window, some are subagents (replaying their parent's
// usage within a second, then turns of their own), some forks (a verbatim copy of
// the previous session, then their own turns), some archived.
void codex_sessions(const fs::path& home) {
    size_t bytes = 0, recent = 0, subagents = 0, forks = 0, archived = 0;
    const size_t mean = kCodexBytes / kCodexFiles;
    std::string out, parent;
    std::vector<std::string> parent_infos;
    CodexTotals parent_totals;
    for (size_t i = 0; i < kCodexFiles; ++i) {
        out.clear();
        const bool inside = i % 10 == 0;
        const double age = inside ? double(pick(29 * 24)) / 24 : 31 + double(pick(270 * 24)) / 24;
        auto t = days_back(age + 0.05);
        const std::function<std::string()> stamp = [&] {
            t += std::chrono::milliseconds(200 + pick(20000));
            return iso(t);
        };
        const size_t target = mean / 4 + pick(mean * 3 / 2);
        CodexTotals totals;
        std::vector<std::string> infos;
        const size_t kind = inside && !parent.empty() ? i / 10 % 5 : 0;
        if (kind == 1) {  // a subagent
            const std::string start = stamp();
            out += codex_meta(start, true);
            for (size_t k = 0; k < parent_infos.size(); ++k)
                out += codex_token_count(iso(t + std::chrono::microseconds(900000 * k / parent_infos.size())), parent_infos[k]);
            totals = parent_totals;
            t += std::chrono::seconds(5);
            ++subagents;
        } else if (kind == 2) {  // a fork
            out = parent;
            totals = parent_totals;
            t = days_back(0.01);
            ++forks;
        } else {
            out += codex_meta(stamp(), false);
        }
        codex_turns(out, std::max(target, out.size() + 4096), stamp, totals, &infos);
        const auto ymd = ledgerlark::platform::format_utc_date(t);
        const bool archive = inside && i / 10 % 7 == 3;
        const fs::path path = archive ? home / fmt::format(".codex/archived_sessions/rollout-{}-{}.jsonl", ymd, uuid())
                                      : home / fmt::format(".codex/sessions/{}/{}/{}/rollout-{}-{}.jsonl", ymd.substr(0, 4),
                                                           ymd.substr(5, 2), ymd.substr(8, 2), ymd, uuid());
        write(path, out, t);
        bytes += out.size();
        recent += inside;
        archived += archive;
        if (inside && kind == 0) parent = out, parent_infos = infos, parent_totals = totals;
    }
    fmt::print("codex: {} files ({} inside 30 days: {} subagents, {} forks, {} archived), {:.0f} MB\n", kCodexFiles,
               recent, subagents, forks, archived, bytes / 1e6);
}

void opencode_db(const fs::path& home, std::string_view file, int messages) {
    const fs::path path = home / ".local/share/opencode" / file;
    fs::create_directories(path.parent_path());
    fs::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
                 "time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL); "
                 "CREATE INDEX message_session_idx ON message(session_id); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO message VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    static const char* providers[] = {"opencode", "anthropic", "openai", "opencode", "openrouter"};
    for (int i = 0; i < messages; ++i) {
        const int64_t created = now_ms - int64_t(pick(90ull * 86400000));
        const bool assistant = i % 2 == 1;
        const std::string data =
            assistant ? fmt::format(R"({{"role":"assistant","time":{{"created":{},"completed":{}}},"modelID":"claude-sonnet-4","providerID":"{}","mode":"build","path":{{"cwd":"/home/dev/project","root":"/home/dev/project"}},"cost":{:.6f},"tokens":{{"input":{},"output":{},"reasoning":0,"cache":{{"read":{},"write":{}}}}},"sessionID":"ses_{}"}})",
                                    created, created + 4000, providers[pick(5)], double(pick(100000)) / 1e6, pick(30000),
                                    pick(3000), pick(100000), pick(5000), uuid())
                      : fmt::format(R"({{"role":"user","time":{{"created":{}}},"sessionID":"ses_{}","summary":{{"title":"{}"}}}})",
                                    created, uuid(), text(40));
        const std::string id = "msg_" + uuid();
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, "ses", -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 3, created);
        sqlite3_bind_int64(st, 4, created);
        sqlite3_bind_text(st, 5, data.c_str(), int(data.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    fmt::print("opencode: {} messages in {}\n", messages, file);
}

}  // namespace

int main(int argc, char** argv) {
    ClaudeShape shape;
    bool claude_only = false;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto number = [&] { return i + 1 < argc ? size_t(std::strtoull(argv[++i], nullptr, 10)) : 0; };
        if (arg == "--claude-files")
            shape.files = number();
        else if (arg == "--claude-mb")
            shape.bytes = number() * 1000000;
        else if (arg == "--claude-folders")
            shape.folders = number();
        else if (arg == "--claude-only")
            claude_only = true;
        else if (!folder && !arg.starts_with("--"))
            folder = argv[i];
        else
            folder = nullptr, i = argc;
    }
    std::error_code ec;
    if (!folder || shape.files == 0 || shape.bytes == 0 || (shape.folders != 0 && shape.folders < 3) ||
        (fs::exists(folder, ec) && !fs::is_empty(folder, ec))) {
        std::fprintf(stderr,
                     "usage: %s [--claude-files N] [--claude-mb N] [--claude-folders N] [--claude-only] <new or empty "
                     "folder>   (written as a HOME; never the real one)\n",
                     argv[0]);
        return 2;
    }
    const fs::path home = folder;
    fs::create_directories(home);
    claude_projects(home, shape);
    if (claude_only) return 0;
    codex_sessions(home);
    opencode_db(home, "opencode.db", kOpencodeMessages);
    opencode_db(home, "opencode-beta.db", kOpencodeMessages / 10);
    return 0;
}
