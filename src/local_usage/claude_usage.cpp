// Claude Code's project logs: the usage blocks of every *.jsonl file below the
// projects folder of each of its config folders (subagent transcripts included)
// whose timestamp lies inside the window, each response once over all of them
// (its lines share its message id, with or without a request id; see
// response_table.hpp).
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <mutex>

#include "local_usage/log_records.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/record_cache.hpp"
#include "local_usage/response_table.hpp"
#include "local_usage/tree_walk.hpp"
#include "machine/claude_code_home.hpp"
#include "platform/core/data_dir.hpp"
#include "platform/core/log.hpp"

#include <fmt/ranges.h>

namespace ledgerlark::local_usage {
namespace {

constexpr std::string_view kLogPrefix = "claude_code lookback";
constexpr std::string_view kLogExtension = "jsonl";
// The records depend on nothing but the logs and these counting rules; the
// revision changes with the rules, so that records counted by earlier ones are
// read again (1: a response is known by its message id alone, a null count is 0;
// 2: advisor calls count).
constexpr uint64_t kCountingRulesRevision = 2;
// Sets an advisor's record apart from every other digest.
constexpr uint64_t kAdvisorRecord = 0xad7150;
constexpr uint64_t kClaudeCacheContext = kCountingRulesRevision * 0x9e3779b97f4a7c15ULL;

// The response a line belongs to. The service gives every response its own
// message id, which each of its lines repeats, whether or not the line also
// names the request (Claude Code's sub-agent and thinking transports, and other
// services' Anthropic-compatible endpoints, write none): the message id alone.
// A line with an empty message id but a request id is known by the pair, as
// before; one with neither counts as it stands (an all-zero digest).
ResponseDigest response_of(const ClaudeLine& line) {
    const auto message_id = line.message ? line.message->id : std::nullopt;
    if (message_id && !message_id->empty()) return digest_response(*message_id, {});
    if (message_id && line.request_id) return digest_response(*message_id, *line.request_id);
    return {};
}

// The advisor calls within a response, by advisor model.
ResponseDigest advisor_digest(const ResponseDigest& response, const std::optional<std::string_view>& model) {
    const uint64_t figures[] = {kAdvisorRecord, response.hi, response.lo, model.has_value()};
    return digest_record(model.value_or(""), figures);
}

class ClaudeSink final : public RecordSink {
public:
    ClaudeSink(LineParser& parser, FileReads& out) : RecordSink(out), parser_(parser) {}

    // Nothing but the records carries over from line to line.
    void begin_file(const ResumePoint* from) override { start(from); }

    bool take(std::string_view line) override {
        parser_.parse(line, true, [&](const auto& root) {
            ClaudeLine record;
            if (read_record_value(root, record)) count(record);
        });
        return parser_.utf8_checked();
    }

private:
    // Every line that could count in some window, with its time.
    void count(const ClaudeLine& line) {
        if (!line.timestamp) return;
        const auto ts = parse_log_timestamp_ms(*line.timestamp);
        if (!ts || *ts <= 0) return;
        const UsageBlock* block = nullptr;
        if (line.usage)
            block = &*line.usage;
        else if (line.message && line.message->usage && (line.type == "assistant" || line.message->role == "assistant"))
            block = &*line.message->usage;
        if (!block) return;
        const ResponseDigest digest = response_of(line);
        // An advisor's calls count once per response and advisor model, beside
        // the response's own counts, which leave them out.
        for (uint8_t i = 0; i < block->advisor_count; ++i) {
            const auto& a = block->advisors[i];
            if (a.input || a.output) add({digest == ResponseDigest{} ? digest : advisor_digest(digest, a.model),
                                          {a.input, a.output}}, *ts);
        }
        const uint64_t in = add_tokens(add_tokens(block->input_tokens, block->cache_creation_input_tokens),
                                       block->cache_read_input_tokens);
        const uint64_t out = block->output_tokens;
        if (in || out) add({digest, {in, out}}, *ts);
    }

    void add(const ResponseUse& use, int64_t ts) {
        // The lines of one response mostly follow each other: fold those of the
        // same time at once.
        if (!(use.digest == ResponseDigest{}) && may_extend_last() && records_.back().use.digest == use.digest &&
            records_.back().time_ms == ts) {
            auto& t = records_.back().use.tokens;
            t.input = std::max(t.input, use.tokens.input);
            t.output = std::max(t.output, use.tokens.output);
            return;
        }
        records_.push_back({use, ts});
    }

    LineParser& parser_;
};

}  // namespace

bool has_extension(std::string_view name, std::string_view ext) {
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == ext;
}

std::vector<std::string> claude_project_files(const std::string& projects_dir, std::string* error, ListedKeys* keys,
                                              unsigned threads, FolderListings* listings, bool changed_only) {
    std::vector<std::string> files;
    std::mutex mutex;
    auto walk_error = walk_regular_files(
        projects_dir,
        [&](const ListedFile& file) {
            if (!has_extension(file.name, kLogExtension)) return;
            std::optional<FileKey> key;
            if (keys) key = file.key();
            std::lock_guard lock(mutex);
            files.push_back(file.path);
            if (keys) keys->push_back(key);
        },
        threads, listings, changed_only);
    if (error) *error = std::move(walk_error);
    return files;
}

ReaderReport scan_claude_projects(uint32_t window_days, const ReadContext& ctx) {
    ReaderReport report;
    report.usage.window_days = clamp_window_days(window_days);
    const int64_t cutoff = lookback_cutoff_ms(ctx.clock.now(), report.usage.window_days);
    const auto roots = machine::claude_code_roots(ctx.env);
    if (roots.empty()) {
        if (ctx.env.get(machine::kClaudeConfigDirVariable) || platform::home_dir(ctx.env)) {
            const auto home = platform::home_dir(ctx.env);
            report.failure = fmt::format("Claude projects dir not found: {}",
                                         home ? machine::claude_code_projects_dir(*home).string() : "");
        } else {
            report.failure = "HOME not set";
        }
        return report;
    }
    std::vector<std::string> missing;
    ListedFiles listed;
    const unsigned threads = scan_thread_count(ctx.threads, SIZE_MAX);
    FolderListings* listings = ctx.cache ? &ctx.cache->claude_folders : nullptr;
    std::unique_lock<std::mutex> refreshing;
    if (ctx.cache) {
        refreshing = ctx.cache->claude.begin_refresh();
        ctx.cache->load_once(ctx.cache->claude, kClaudeCacheContext);  // with the listings
        // Once every file kept was met in a whole listing, the walks report only
        // the folders in which something happened.
        listed.changed_only = ctx.cache->claude.tracking();
    }
    for (const auto& root : roots) {
        const std::string projects = (root / machine::kClaudeCodeProjectsDir).string();
        struct stat st;
        if (::stat(projects.c_str(), &st) != 0) {
            missing.push_back(projects);
            continue;
        }
        std::string walk_error;
        for (auto& f : claude_project_files(projects, &walk_error, &listed.keys, threads, listings, listed.changed_only))
            listed.paths.push_back(std::move(f));
        if (!walk_error.empty())
            report.failure = fmt::format("Claude projects dir not readable: {}: {}", projects, walk_error);
    }
    if (listings) {
        listings->drop_unvisited();
        listed.removed = listings->take_removed();
        listed.may_track = !listings->take_lost_track();
    }
    if (missing.size() == roots.size()) {
        // What the listings saw go is dropped at the next read.
        if (ctx.cache) ctx.cache->claude.erase(listed.removed);
        report.failure = fmt::format("Claude projects dir not found: {}", fmt::join(missing, ", "));
        return report;
    }
    const ClaudeLineFilter filter;
    const auto read = read_records(
        listed, ctx, &LookbackCache::claude, kClaudeCacheContext, filter,
        [&](LineParser& parser, FileReads& out) { return std::make_unique<ClaudeSink>(parser, out); }, kLogPrefix,
        cutoff);
    report.files_opened = read.report.files_opened;
    report.bytes_read = read.report.bytes_read;
    const TokenTotals totals = read.totals;
    report.usage.input_tokens = totals.input;
    report.usage.output_tokens = totals.output;
    report.usage.total_tokens = add_tokens(totals.input, totals.output);
    return report;
}

LookbackUsage claude_local_usage(uint32_t window_days, const ReadContext& ctx) {
    return usage_or_zero(kLogPrefix, window_days, [&] { return scan_claude_projects(window_days, ctx); });
}

}  // namespace ledgerlark::local_usage
