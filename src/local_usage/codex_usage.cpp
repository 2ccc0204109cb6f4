// The Codex CLI's session logs: token_count events of rollout-* files whose
// modification time falls inside the window, counted against a running baseline
// of the cumulative total (a log repeats the cumulative count after a resume).
#include <fcntl.h>
#include <sys/stat.h>

#include "local_usage/log_records.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/tree_walk.hpp"
#include "platform/core/data_dir.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

constexpr std::string_view kLogPrefix = "codex lookback";
constexpr std::string_view kRolloutPrefix = "rollout-";
constexpr double kInputUsdPerMillion = 2;
constexpr double kOutputUsdPerMillion = 8;

class CodexSink final : public FileSink {
public:
    CodexSink(LineParser& parser, int64_t cutoff_ms) : parser_(parser), cutoff_ms_(cutoff_ms) {}

    void begin_file() override { base_ = 0, totals_ = {}; }
    TokenTotals file_totals() const override { return totals_; }

    bool take(std::string_view line) override {
        parser_.parse(line, true, [&](const auto& root) {
            CodexLine record;
            if (read_record_value(root, record)) count(record);
        });
        return parser_.utf8_checked();
    }

private:
    void count(const CodexLine& line) {
        if (line.type != "event_msg" || !line.payload || line.payload->type != "token_count") return;
        const auto& info = line.payload->info;
        if (line.timestamp) {
            const auto ts = parse_log_timestamp_ms(*line.timestamp);
            if (ts && *ts >= 1 && *ts < cutoff_ms_) {
                if (info && info->total_token_usage) base_ = info->total_token_usage->total_tokens;
                return;
            }
        }
        if (!info) return;
        const auto& u = info->last_token_usage ? info->last_token_usage : info->total_token_usage;
        if (!u) return;
        const uint64_t cum = info->total_token_usage ? info->total_token_usage->total_tokens : u->total_tokens;
        const uint64_t delta = cum > base_ ? cum - base_ : 0;
        if (delta == 0 && u->total_tokens == 0) {
            base_ = cum;
            return;
        }
        // The tool's input_tokens already hold the cached tokens and its
        // output_tokens the reasoning tokens.
        const uint64_t in = u->input_tokens;
        const uint64_t out = u->output_tokens;
        if (in != 0 || out != 0) {
            totals_.input = add_tokens(totals_.input, in);
            totals_.output = add_tokens(totals_.output, out);
        } else {
            totals_.input = add_tokens(totals_.input, delta);
        }
        base_ = cum;
    }

    LineParser& parser_;
    int64_t cutoff_ms_;
    uint64_t base_ = 0;
    TokenTotals totals_;
};

bool is_api_key_mode(std::optional<machine::CodexAuthMode> mode) {
    using M = machine::CodexAuthMode;
    return mode == M::apikey_openai || mode == M::apikey_openrouter || mode == M::apikey_other;
}

// Milliseconds since 1970 of the modification time, or nothing when it lies
// before 1970.
std::optional<int64_t> mtime_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

std::vector<std::string> codex_session_files(const std::string& sessions_dir, int64_t cutoff_ms,
                                             std::string* error) {
    std::vector<std::string> files;
    auto walk_error = walk_regular_files(sessions_dir, [&](int dirfd, std::string_view name, const std::string& path) {
        if (!name.starts_with(kRolloutPrefix)) return;
        struct stat st;
        if (::fstatat(dirfd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            const auto ms = mtime_ms(st);
            if (ms && *ms < cutoff_ms) return;  // an old session costs this one stat
        }
        files.push_back(path);
    });
    if (error) *error = std::move(walk_error);
    return files;
}

ReaderReport scan_codex_sessions(uint32_t window_days, const ReadContext& ctx,
                                 std::optional<machine::CodexAuthMode> codex_mode) {
    ReaderReport report;
    report.usage.window_days = clamp_window_days(window_days);
    const int64_t cutoff = lookback_cutoff_ms(ctx.clock.now(), report.usage.window_days);
    std::string codex_home;
    if (auto v = ctx.env.get("CODEX_HOME")) {
        codex_home = *v;
    } else if (auto home = platform::home_dir(ctx.env)) {
        codex_home = (*home / ".codex").string();
    } else {
        report.failure = "HOME not set";
        return report;
    }
    const std::string sessions = (std::filesystem::path(codex_home) / "sessions").string();
    struct stat st;
    if (::stat(sessions.c_str(), &st) != 0) {
        report.failure = fmt::format("Codex sessions dir not found: {}", sessions);
        return report;
    }
    std::string walk_error;
    const auto files = codex_session_files(sessions, cutoff, &walk_error);
    if (!walk_error.empty()) report.failure = fmt::format("Codex sessions dir not readable: {}: {}", sessions, walk_error);
    const CodexLineFilter filter;
    const auto scan = scan_files(
        files, ctx.threads, filter,
        [&](LineParser& parser) { return std::make_unique<CodexSink>(parser, cutoff); }, kLogPrefix);
    report.files_opened = scan.files_opened;
    report.bytes_read = scan.bytes_read;
    auto& u = report.usage;
    u.input_tokens = scan.totals.input;
    u.output_tokens = scan.totals.output;
    u.total_tokens = add_tokens(u.input_tokens, u.output_tokens);
    if (is_api_key_mode(codex_mode))
        u.cost_usd = double(u.input_tokens) / 1'000'000 * kInputUsdPerMillion +
                     double(u.output_tokens) / 1'000'000 * kOutputUsdPerMillion;
    return report;
}

LookbackUsage codex_local_usage(uint32_t window_days, const ReadContext& ctx,
                                std::optional<machine::CodexAuthMode> codex_mode) {
    return usage_or_zero(kLogPrefix, window_days, [&] { return scan_codex_sessions(window_days, ctx, codex_mode); });
}

}  // namespace ledgerlark::local_usage
