// Claude Code's project logs: the usage blocks of every *.jsonl file below the
// projects folder of each of its config folders (subagent transcripts included)
// whose timestamp lies inside the window, each response once over all of them
// (its lines share a message id and a request id; see response_table.hpp).
#include <sys/stat.h>

#include <algorithm>

#include "local_usage/log_records.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/readers.hpp"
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

class ClaudeSink final : public FileSink {
public:
    ClaudeSink(LineParser& parser, int64_t cutoff_ms, ResponseTable& responses)
        : parser_(parser), cutoff_ms_(cutoff_ms), responses_(responses) {}

    void begin_file() override {
        totals_ = {};
        uses_.clear();
    }
    TokenTotals file_totals() const override { return totals_; }
    void file_kept() override { responses_.merge(uses_); }

    bool take(std::string_view line) override {
        parser_.parse(line, true, [&](const auto& root) {
            ClaudeLine record;
            if (read_record_value(root, record)) count(record);
        });
        return parser_.utf8_checked();
    }

private:
    void count(const ClaudeLine& line) {
        if (!line.timestamp) return;
        const auto ts = parse_log_timestamp_ms(*line.timestamp);
        if (!ts || *ts <= 0 || *ts < cutoff_ms_) return;
        const UsageBlock* block = nullptr;
        if (line.usage)
            block = &*line.usage;
        else if (line.message && line.message->usage && (line.type == "assistant" || line.message->role == "assistant"))
            block = &*line.message->usage;
        if (!block) return;
        const uint64_t in = add_tokens(add_tokens(block->input_tokens, block->cache_creation_input_tokens),
                                       block->cache_read_input_tokens);
        const uint64_t out = block->output_tokens;
        if (in == 0 && out == 0) return;
        const auto request_id = line.request_id;
        const auto message_id = line.message ? line.message->id : std::nullopt;
        if (!request_id || !message_id) {
            totals_.input = add_tokens(totals_.input, in);
            totals_.output = add_tokens(totals_.output, out);
            return;
        }
        const ResponseUse use{digest_response(*message_id, *request_id), {in, out}};
        // The lines of one response mostly follow each other: fold them at once.
        if (!uses_.empty() && uses_.back().digest == use.digest) {
            auto& t = uses_.back().tokens;
            t.input = std::max(t.input, in);
            t.output = std::max(t.output, out);
            return;
        }
        uses_.push_back(use);
    }

    LineParser& parser_;
    int64_t cutoff_ms_;
    ResponseTable& responses_;
    TokenTotals totals_;
    std::vector<ResponseUse> uses_;  // this file's responses, kept until it ends well
};

}  // namespace

bool has_extension(std::string_view name, std::string_view ext) {
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == ext;
}

std::vector<std::string> claude_project_files(const std::string& projects_dir, std::string* error) {
    std::vector<std::string> files;
    auto walk_error = walk_regular_files(projects_dir, [&](int, std::string_view name, const std::string& path) {
        if (has_extension(name, kLogExtension)) files.push_back(path);
    });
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
    std::vector<std::string> files, missing;
    for (const auto& root : roots) {
        const std::string projects = (root / machine::kClaudeCodeProjectsDir).string();
        struct stat st;
        if (::stat(projects.c_str(), &st) != 0) {
            missing.push_back(projects);
            continue;
        }
        std::string walk_error;
        for (auto& f : claude_project_files(projects, &walk_error)) files.push_back(std::move(f));
        if (!walk_error.empty())
            report.failure = fmt::format("Claude projects dir not readable: {}: {}", projects, walk_error);
    }
    if (missing.size() == roots.size()) {
        report.failure = fmt::format("Claude projects dir not found: {}", fmt::join(missing, ", "));
        return report;
    }
    const ClaudeLineFilter filter;
    ResponseTable responses;
    const auto scan = scan_files(
        files, ctx.threads, filter,
        [&](LineParser& parser) { return std::make_unique<ClaudeSink>(parser, cutoff, responses); }, kLogPrefix);
    report.files_opened = scan.files_opened;
    report.bytes_read = scan.bytes_read;
    TokenTotals totals = scan.totals;
    totals.add(responses.totals());
    report.usage.input_tokens = totals.input;
    report.usage.output_tokens = totals.output;
    report.usage.total_tokens = add_tokens(totals.input, totals.output);
    return report;
}

LookbackUsage claude_local_usage(uint32_t window_days, const ReadContext& ctx) {
    return usage_or_zero(kLogPrefix, window_days, [&] { return scan_claude_projects(window_days, ctx); });
}

}  // namespace ledgerlark::local_usage
