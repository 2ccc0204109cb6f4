// The Codex CLI's session logs: token_count events of rollout-* files (and of the
// archived sessions) whose modification time falls inside the window, kept as
// they are or compressed (.jsonl.zst).
//
// The tool re-emits usage: a turn opens with a token_count event repeating the
// previous turn's info, some events repeat byte for byte, others carry no info.
// So a turn counts as the growth of the cumulative total_token_usage since the
// previous event of the file (the first event: its total); an event whose total
// did not grow counts nothing; last_token_usage counts only in a file without
// totals, or where the total falls (a new baseline). On a context-window error
// the tool overwrites its total with the window (every other figure 0) and its
// last usage with the gap: that bills nothing and only moves the baseline.
//
// Newer versions also write a token_usage_record item for each response with
// usage: the per-response ledger, followed by its token_count mirror. In a file
// that has shown one of its own thread's records, the records count and its
// token_count events only move the baseline, so a response never counts twice.
//
// A file that starts another session's history over (a spawned subagent, or a
// fork: its first session_meta names forked_from_id) copies that history at its
// start. Where the file says where the copy ends, that holds: a paginated file's
// first session_meta names the ordinal of its own first line
// (subagent_history_start_ordinal) and every line carries its ordinal; and a copy
// carries no record of the file's own thread (the tool drops them: "child threads
// inherit model context, not the parent's cumulative usage state"), so the copy
// ends at the file's first own record at the latest. Only while a file shows
// neither does the older rule hold: the copy, written as one batch and stamped as
// it is written, ends at the first line stamped more than a second after the
// batch's latest; an own record arriving later withdraws what that rule counted.
// Copied lines set the baseline only. A verbatim copy of another file (an
// archive, an older fork) repeats the same lines: an event counts once over the
// whole scan (its time and every figure), a record once per thread and response.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "local_usage/codex_pricing.hpp"
#include "local_usage/log_records.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/readers.hpp"
#include "local_usage/record_cache.hpp"
#include "local_usage/response_table.hpp"
#include "local_usage/tree_walk.hpp"
#include "machine/codex_home.hpp"
#include "platform/core/data_dir.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

constexpr std::string_view kLogPrefix = "codex lookback";
constexpr std::string_view kLogExtension = "jsonl";
// Rollouts the tool compressed (it keeps them for days, modification time kept).
constexpr std::string_view kCompressedLogSuffix = ".jsonl.zst";
// The longest pause between two lines of a replayed history (written as one batch).
constexpr int64_t kReplayGapMs = 1000;
// Mixed into the records' context: records counted by earlier rules are read again
// (4: a turn carries the price row of its day, marked when long-context).
constexpr uint64_t kCountingRulesRevision = 4;

// The size of a usage record: its total, or input + output where the total is
// missing.
uint64_t usage_size(const TokenUsage& u) {
    return u.total_tokens ? u.total_tokens : add_tokens(u.input_tokens, u.output_tokens);
}

bool only_total(const TokenUsage& u) {
    return u.input_tokens == 0 && u.cached_input_tokens == 0 && u.output_tokens == 0 && u.reasoning_output_tokens == 0;
}

// The event the tool writes on a context-window error: the total set to the
// window and the last usage to the gap, no other figure.
bool is_window_fill(const std::optional<TokenUsage>& total, const std::optional<TokenUsage>& last) {
    return total && last && only_total(*total) && only_total(*last) && total->total_tokens > 0;
}

TokenUsage growth(const TokenUsage& now, const TokenUsage& before) {
    const auto minus = [](uint64_t a, uint64_t b) { return a > b ? a - b : 0; };
    return {minus(now.input_tokens, before.input_tokens), minus(now.cached_input_tokens, before.cached_input_tokens),
            minus(now.output_tokens, before.output_tokens),
            minus(now.reasoning_output_tokens, before.reasoning_output_tokens),
            minus(now.total_tokens, before.total_tokens)};
}

// The event's identity across files: its time text and every figure it carries.
ResponseDigest event_digest(const std::optional<std::string_view>& ts, const TokenInfo& info) {
    std::array<uint64_t, 13> f{};
    f[0] = ts.has_value();
    const auto put = [&](size_t at, const std::optional<TokenUsage>& u) {
        if (!u) return;
        f[at] = 1;
        f[at + 1] = u->input_tokens, f[at + 2] = u->cached_input_tokens, f[at + 3] = u->output_tokens;
        f[at + 4] = u->reasoning_output_tokens, f[at + 5] = u->total_tokens;
    };
    put(1, info.total_token_usage);
    put(7, info.last_token_usage);
    return digest_record(ts.value_or(""), f);
}

// A thread's id as the sink keeps it (a 64-bit digest).
uint64_t thread_key(std::string_view id) { return digest_record(id, {}).hi; }

// The identity of a token_usage_record: the response it reports within its
// thread (the tool's host key for the sampling when it gives one, else the
// service's response id; a response reported again replaces its snapshot, so
// the largest figures stand); without either, its time and every figure.
ResponseDigest record_digest(const CodexLine& line, const CodexPayload& p, std::optional<uint64_t> own_thread) {
    const std::optional<uint64_t> thread = p.thread_id ? std::optional(thread_key(*p.thread_id)) : own_thread;
    const uint64_t scope[] = {thread.has_value(), thread.value_or(0)};
    for (const auto& [key, kind] : {std::pair{p.response_key, 1}, std::pair{p.response_id, 2}})
        if (key && !key->empty()) return digest_record(*key, std::array<uint64_t, 3>{uint64_t(kind), scope[0], scope[1]});
    std::array<uint64_t, 15> f{};
    f[0] = 3, f[1] = scope[0], f[2] = scope[1];
    const auto put = [&](size_t at, const std::optional<TokenUsage>& u) {
        if (!u) return;
        f[at] = 1;
        f[at + 1] = u->input_tokens, f[at + 2] = u->cached_input_tokens, f[at + 3] = u->output_tokens;
        f[at + 4] = u->reasoning_output_tokens;
    };
    put(3, p.usage);
    put(8, p.thread_token_usage);
    f[13] = p.usage ? p.usage->total_tokens : 0;
    f[14] = p.thread_token_usage ? p.thread_token_usage->total_tokens : 0;
    return digest_record(line.timestamp.value_or(""), f);
}

class CodexSink final : public RecordSink {
public:
    CodexSink(LineParser& parser, FileReads& out, CodexPricing& pricing)
        : RecordSink(out), parser_(parser), pricing_(pricing) {}

    void begin_file(const ResumePoint* from) override {
        start(from);
        prev_total_.reset();
        seen_meta_ = replaying_ = timed_ = ledger_ = false;
        replay_last_.reset();
        start_ordinal_.reset();
        own_thread_.reset();
        price_ = pricing_.default_index();
        if (from) restore(from->state);
    }

    bool take(std::string_view line) override {
        parser_.parse(line, true, [&](const auto& root) {
            CodexLine record;
            if (read_record_value(root, record)) count(record);
        });
        return parser_.utf8_checked();
    }

private:
    // Every event is counted as if there were no window; its time decides later
    // whether it lies inside one (an event before the window still moves the
    // baseline, as the growth of the next event shows).
    void count(const CodexLine& line) {
        if (!line.payload) return;
        const auto& payload = *line.payload;
        std::optional<int64_t> ts;
        if (line.timestamp) ts = parse_log_timestamp_ms(*line.timestamp);
        if (line.type == "session_meta") {
            // Only the file's own (first) session_meta says whose history follows.
            if (!seen_meta_) {
                seen_meta_ = true;
                if (payload.id) own_thread_ = thread_key(*payload.id);
                if (payload.history_start_ordinal) {
                    start_ordinal_ = *payload.history_start_ordinal;
                    replaying_ = true;
                } else if (payload.spawned_subagent || payload.forked) {
                    timed_ = replaying_ = true;
                    if (ts) replay_last_ = *ts;
                }
            } else {
                in_copy(line, ts);
            }
            return;
        }
        if (line.type == "turn_context") {
            if (payload.model) price_ = pricing_.index_of(*payload.model);
            in_copy(line, ts);
            return;
        }
        if (line.type == "token_usage_record") {
            count_record(line, ts);
            return;
        }
        if (line.type != "event_msg" || payload.type != "token_count" || !payload.info) return;
        const auto& total = payload.info->total_token_usage;
        const auto& last = payload.info->last_token_usage;
        // The copied history, a mirror of the file's per-response records, and
        // a context-window error's event: the baseline only.
        if (in_copy(line, ts) || ledger_ || is_window_fill(total, last)) {
            if (total) prev_total_ = total;
            return;
        }
        std::optional<TokenUsage> use;
        if (total) {
            if (!prev_total_)
                use = total;
            else if (usage_size(*total) > usage_size(*prev_total_))
                use = growth(*total, *prev_total_);
            else if (usage_size(*total) < usage_size(*prev_total_))
                use = last ? last : total;
            prev_total_ = total;
        } else {
            use = last;
        }
        // The request's own input decides its rate: the event's last usage (the
        // growth of the totals may span more than one request); without one it is
        // not known, and the request is priced at the short-context rate.
        if (use) add(*use, event_digest(line.timestamp, *payload.info), ts, last ? last->input_tokens : 0);
    }

    // A token_usage_record: one response's usage, written by the tool for the
    // file's own thread only (a copy of another thread's history carries none of
    // its own). The first one of a file that began with a copy but names no
    // ordinal ends that copy there: whatever the time rule counted before it was
    // copied history too. From then on the file's token_count events only mirror
    // the records.
    void count_record(const CodexLine& line, const std::optional<int64_t>& ts) {
        const auto& payload = *line.payload;
        if (!payload.usage) return;
        const bool copied = in_copy(line, ts) && start_ordinal_;
        if (copied || (payload.thread_id && own_thread_ && thread_key(*payload.thread_id) != *own_thread_)) return;
        if (timed_ && !ledger_) withdraw_records();
        replaying_ = false;
        ledger_ = true;
        add(*payload.usage, record_digest(line, payload, own_thread_), ts, payload.usage->input_tokens);
    }

    void add(const TokenUsage& use, const ResponseDigest& digest, const std::optional<int64_t>& ts,
             uint64_t request_input) {
        uint64_t in = use.input_tokens, out = use.output_tokens;
        uint64_t cached = std::min(use.cached_input_tokens, in);
        // A usage record with a total but no parts: the growth counts as input.
        if (in == 0 && out == 0) in = use.total_tokens, cached = 0;
        if (in == 0 && out == 0) return;
        // Unreadable times and those before 1970 count as inside every window.
        const int64_t time = ts && *ts >= 1 ? *ts : kAlwaysInWindow;
        records_.push_back({{digest, {in, out}, cached, pricing_.price_of_turn(price_, time, request_input)}, time});
    }

    // Whether the line belongs to the history copied at the file's start. With
    // the ordinal of the sub-agent's first own line named, a line before it is
    // copied (one without an ordinal stays where the last one was); otherwise the
    // copy, written as one batch, ends at the first line stamped more than a
    // second after the batch's latest (or at the file's first own record).
    bool in_copy(const CodexLine& line, const std::optional<int64_t>& ts) {
        if (start_ordinal_) {
            if (line.ordinal) replaying_ = *line.ordinal < *start_ordinal_;
            return replaying_;
        }
        if (!replaying_ || !ts) return false;
        if (replay_last_ && *ts - *replay_last_ > kReplayGapMs) {
            replaying_ = false;
            return false;
        }
        replay_last_ = std::max(*ts, replay_last_.value_or(*ts));
        return true;
    }

    // The baseline, the copy and where it ends, the records seen, whose thread
    // the file is, and the model in effect.
    static constexpr uint64_t kHasTotal = 1, kReplaying = 2, kHasReplayLast = 4, kSeenMeta = 8, kLedger = 16,
                              kHasStartOrdinal = 32, kTimed = 64, kHasOwnThread = 128;
    SinkState state() const override {
        SinkState s{};
        s[0] = (prev_total_ ? kHasTotal : 0) | (replaying_ ? kReplaying : 0) | (replay_last_ ? kHasReplayLast : 0) |
               (seen_meta_ ? kSeenMeta : 0) | (ledger_ ? kLedger : 0) | (start_ordinal_ ? kHasStartOrdinal : 0) |
               (timed_ ? kTimed : 0) | (own_thread_ ? kHasOwnThread : 0) | uint64_t(price_) << 32;
        if (prev_total_) {
            const auto& t = *prev_total_;
            s[1] = t.input_tokens, s[2] = t.cached_input_tokens, s[3] = t.output_tokens;
            s[4] = t.reasoning_output_tokens, s[5] = t.total_tokens;
        }
        // A file with a start ordinal needs no time rule.
        if (start_ordinal_) s[6] = *start_ordinal_;
        else if (replay_last_) s[6] = uint64_t(*replay_last_);
        if (own_thread_) s[7] = *own_thread_;
        return s;
    }
    void restore(const SinkState& s) {
        if (s[0] & kHasTotal) prev_total_ = TokenUsage{s[1], s[2], s[3], s[4], s[5]};
        replaying_ = (s[0] & kReplaying) != 0;
        seen_meta_ = (s[0] & kSeenMeta) != 0;
        ledger_ = (s[0] & kLedger) != 0;
        timed_ = (s[0] & kTimed) != 0;
        if (s[0] & kHasStartOrdinal) start_ordinal_ = s[6];
        else if (s[0] & kHasReplayLast) replay_last_ = int64_t(s[6]);
        if (s[0] & kHasOwnThread) own_thread_ = s[7];
        price_ = uint32_t(s[0] >> 32);
    }

    LineParser& parser_;
    CodexPricing& pricing_;
    std::optional<TokenUsage> prev_total_;
    bool seen_meta_ = false, replaying_ = false;
    bool timed_ = false;   // began with a copy that names no ordinal: ends by its first record, else by time
    bool ledger_ = false;  // a record of the file's own has been seen
    std::optional<int64_t> replay_last_;
    std::optional<uint64_t> start_ordinal_;  // subagent_history_start_ordinal
    std::optional<uint64_t> own_thread_;     // thread_key of the first session_meta's id
    uint32_t price_ = 0;
};

bool is_api_key_mode(std::optional<machine::CodexAuthMode> mode) {
    using M = machine::CodexAuthMode;
    return mode == M::apikey_openai || mode == M::apikey_openrouter || mode == M::apikey_other;
}

// Milliseconds since 1970 of the modification time, or nothing when it lies
// before 1970.
std::optional<int64_t> mtime_ms(int64_t mtime_ns) {
    if (mtime_ns < 0) return std::nullopt;
    return mtime_ns / 1'000'000;
}
std::optional<int64_t> mtime_ms(const struct stat& st) { return mtime_ms(file_key(st).mtime_ns); }

// An old session costs this one stat (none while its folder is unchanged); a
// listed file's key comes from it.
bool modified_before(const ListedFile& file, int64_t cutoff_ms, std::optional<FileKey>& key) {
    key = file.key();
    if (!key) return false;
    const auto ms = mtime_ms(key->mtime_ns);
    return ms && *ms < cutoff_ms;
}

}  // namespace

std::vector<std::string> codex_session_files(const std::string& sessions_dir, int64_t cutoff_ms,
                                             std::string* error, ListedKeys* keys, unsigned threads,
                                             FolderListings* listings) {
    std::vector<std::string> files;
    std::mutex mutex;
    auto walk_error = walk_regular_files(
        sessions_dir,
        [&](const ListedFile& file) {
            std::optional<FileKey> key;
            if (!file.name.starts_with(machine::kCodexSessionLogPrefix) || modified_before(file, cutoff_ms, key))
                return;
            std::lock_guard lock(mutex);
            files.push_back(file.path);
            if (keys) keys->push_back(key);
        },
        threads, listings);
    if (error) *error = std::move(walk_error);
    return files;
}

std::vector<std::string> codex_archived_files(const std::string& archived_dir, int64_t cutoff_ms, ListedKeys* keys) {
    std::vector<std::string> files;
    std::vector<std::pair<std::string, FileKey>> found;
    const int fd = ::open(archived_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return files;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return files;
    }
    while (dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (!has_extension(name, kLogExtension) && !(name.ends_with(kCompressedLogSuffix) && name.front() != '.'))
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto ms = mtime_ms(st);
        if (ms && *ms < cutoff_ms) continue;
        found.emplace_back(archived_dir + "/" + std::string(name), file_key(st));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [path, key] : found) {
        files.push_back(std::move(path));
        if (keys) keys->push_back(key);
    }
    return files;
}

ReaderReport scan_codex_sessions(uint32_t window_days, const ReadContext& ctx,
                                 std::optional<machine::CodexAuthMode> codex_mode) {
    ReaderReport report;
    report.usage.window_days = clamp_window_days(window_days);
    const int64_t cutoff = lookback_cutoff_ms(ctx.clock.now(), report.usage.window_days);
    std::string codex_home;
    if (auto v = ctx.env.get(machine::kCodexHomeVariable)) {
        codex_home = *v;
    } else if (auto home = platform::home_dir(ctx.env)) {
        codex_home = (*home / machine::kCodexDirName).string();
    } else {
        report.failure = "HOME not set";
        return report;
    }
    const std::string sessions = (std::filesystem::path(codex_home) / machine::kCodexSessionsDir).string();
    struct stat st;
    if (::stat(sessions.c_str(), &st) != 0) {
        report.failure = fmt::format("Codex sessions dir not found: {}", sessions);
        return report;
    }
    std::string walk_error;
    ListedFiles listed;
    auto& keys = listed.keys;
    FolderListings* listings = ctx.cache ? &ctx.cache->codex_folders : nullptr;
    std::unique_lock<std::mutex> refreshing;
    if (ctx.cache) refreshing = ctx.cache->codex.begin_refresh();
    const auto& price_list = prices::bundled_prices().openai;
    // The records refer to the price list's order and follow these counting rules.
    const uint64_t context = CodexPricing::fingerprint(price_list) ^ (kCountingRulesRevision * 0x9e3779b97f4a7c15ULL);
    if (ctx.cache) ctx.cache->load_once(ctx.cache->codex, context);  // with the listings
    CodexPricing pricing(price_list, ctx.cache ? &ctx.cache->codex.unpriced_models : nullptr);
    // Every file is listed: a file's place in the window depends on the time.
    auto& files = listed.paths;
    files = codex_session_files(sessions, cutoff, &walk_error, &keys, scan_thread_count(ctx.threads, SIZE_MAX),
                                listings);
    if (listings) {
        listings->drop_unvisited();
        listings->take_removed();
    }
    listed.may_track = true;
    if (!walk_error.empty()) report.failure = fmt::format("Codex sessions dir not readable: {}: {}", sessions, walk_error);
    for (auto& f : codex_archived_files(
             (std::filesystem::path(codex_home) / machine::kCodexArchivedSessionsDir).string(), cutoff, &keys))
        files.push_back(std::move(f));
    const CodexLineFilter filter;
    const auto read = read_records(
        listed, ctx, &LookbackCache::codex, context, filter,
        [&](LineParser& parser, FileReads& out) { return std::make_unique<CodexSink>(parser, out, pricing); },
        kLogPrefix, cutoff);
    report.files_opened = read.report.files_opened;
    report.bytes_read = read.report.bytes_read;
    const TokenTotals totals = read.totals;
    std::vector<CodexPricing::Sums> sums;
    for (const auto& p : read.by_price) pricing.add(sums, p.price, add_tokens(p.uncached, p.cached), p.cached, p.output);
    auto& u = report.usage;
    u.input_tokens = totals.input;
    u.output_tokens = totals.output;
    u.total_tokens = add_tokens(u.input_tokens, u.output_tokens);
    if (is_api_key_mode(codex_mode)) {
        u.cost_usd = pricing.cost(sums);
        u.unpriced = pricing.unpriced(sums);
    }
    return report;
}

LookbackUsage codex_local_usage(uint32_t window_days, const ReadContext& ctx,
                                std::optional<machine::CodexAuthMode> codex_mode) {
    return usage_or_zero(kLogPrefix, window_days, [&] { return scan_codex_sessions(window_days, ctx, codex_mode); });
}

}  // namespace ledgerlark::local_usage
