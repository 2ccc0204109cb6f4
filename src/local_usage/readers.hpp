#pragma once
// The readers with what they did, for the benchmark and tests: the public
// functions of lookback.hpp return only the totals.
#include <cstdint>
#include <string>
#include <vector>

#include <exception>
#include <string_view>

#include "local_usage/lookback.hpp"
#include "local_usage/tree_walk.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {

struct ReaderReport {
    LookbackUsage usage;
    uint64_t files_opened = 0;
    uint64_t bytes_read = 0;
    std::string failure;  // the DEBUG message when the source could not be read
    // The failure is a failed query of a source that is there: its figures are
    // unknown rather than zero.
    bool figures_unknown = false;
};

ReaderReport scan_codex_sessions(uint32_t window_days, const ReadContext& ctx,
                                 std::optional<machine::CodexAuthMode> codex_mode);
ReaderReport scan_claude_projects(uint32_t window_days, const ReadContext& ctx);
ReaderReport scan_opencode_messages(uint32_t window_days, const ReadContext& ctx);

// The files each log reader opens, as it picks them (for the benchmark's floor).
// `error` receives why the folder itself could not be read ("" when it could);
// `keys`, when given, each file's key as it was listed, beside it. With more
// than one thread the folders are read on that many at once, and the files come
// in no fixed order. `listings`: see walk_regular_files.
using ListedKeys = std::vector<std::optional<FileKey>>;
std::vector<std::string> codex_session_files(const std::string& sessions_dir, int64_t cutoff_ms,
                                             std::string* error = nullptr, ListedKeys* keys = nullptr,
                                             unsigned threads = 1, FolderListings* listings = nullptr);
// The *.jsonl files directly in the archived sessions folder, by name.
std::vector<std::string> codex_archived_files(const std::string& archived_dir, int64_t cutoff_ms,
                                              ListedKeys* keys = nullptr);
std::vector<std::string> claude_project_files(const std::string& projects_dir, std::string* error = nullptr,
                                              ListedKeys* keys = nullptr, unsigned threads = 1,
                                              FolderListings* listings = nullptr, bool changed_only = false);

// Whether the file name's extension (the text after its last dot, for a name that
// does not begin with that dot) is `ext`.
bool has_extension(std::string_view name, std::string_view ext);

// Runs a reader's scan and turns any failure (a set `failure` or an exception)
// into zero totals with a DEBUG line
// "<prefix>: <message>".
template <class Scan>
LookbackUsage usage_or_zero(std::string_view log_prefix, uint32_t window_days, Scan&& scan) {
    ReaderReport report;
    try {
        report = scan();
    } catch (const std::exception& e) {
        report = {};
        report.failure = e.what();
    }
    if (!report.failure.empty()) {
        log::get(kLogTarget).debug("{}: {}", log_prefix, report.failure);
        report.usage = {};
    }
    report.usage.window_days = clamp_window_days(window_days);
    return report.usage;
}

}  // namespace ledgerlark::local_usage
