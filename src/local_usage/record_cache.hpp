#pragma once
// What each log file contributed, kept between reads so that a refresh reads only
// the files that changed. A file's records are its counted responses or turns
// with their times, taken before the window is applied: the totals of a read are
// folded from the records of every listed file with the window's current
// boundary, so that they always equal a full read.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "local_usage/lookback.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/response_table.hpp"
#include "platform/core/env.hpp"

namespace ledgerlark::local_usage {

// A time that every window holds (a record without a readable time that still
// counts).
inline constexpr int64_t kAlwaysInWindow = std::numeric_limits<int64_t>::max();

struct CountedRecord {
    ResponseUse use;  // digest all zero: no identity, counts as it stands
    int64_t time_ms = kAlwaysInWindow;
};

// A file as it was when it was read: device, inode, size and modification time.
struct FileKey {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileKey&) const = default;
};
std::optional<FileKey> file_key(const std::string& path);

struct FileRecords {
    FileKey key;
    std::vector<CountedRecord> records;
};

// The records of one reader's files by path. Thread-safe.
class RecordCache {
public:
    // The records kept for the file when its key is unchanged.
    std::optional<std::vector<CountedRecord>> find(const std::string& path, const FileKey& key) const;
    void put(const std::string& path, FileRecords records);
    // Drops every file not in `paths` (gone, or now outside the window); returns
    // how many.
    size_t keep_only(const std::vector<std::string>& paths);
    size_t files() const;
    size_t records() const;
    void clear();

    // The on-disk form: a format version, then each file with its key and records.
    bool save(const std::filesystem::path& file) const;
    // Replaces the contents; false (and empty) when the file is missing, damaged,
    // of another version or another program's.
    bool load(const std::filesystem::path& file);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, FileRecords> files_;
};

// Both log readers' caches and the files they are kept in (none: memory only).
// The files are read at the first use; one that cannot be read, of another
// version or another program's, is rebuilt by a full read with one INFO line.
struct LookbackCache {
    RecordCache claude;
    RecordCache codex;
    std::optional<std::filesystem::path> claude_file, codex_file;

    void load_once();
    // Writes one reader's records after a read that changed them.
    void save(const RecordCache& which) const;

private:
    std::mutex io_;
    bool loaded_ = false;
};


// A sink that gathers a file's records; `out` has one slot per listed file,
// written only by the thread that read that file.
class RecordSink : public FileSink {
public:
    explicit RecordSink(std::vector<std::optional<std::vector<CountedRecord>>>& out) : out_(out) {}
    TokenTotals file_totals() const override { return {}; }
    void file_kept(size_t index) override { out_[index] = std::move(records_); }
    // A file with a bad byte contributes nothing, and stays so while unchanged.
    void file_dropped(size_t index) override { out_[index].emplace(); }

protected:
    std::vector<CountedRecord> records_;  // this file's, kept until it ends

private:
    std::vector<std::optional<std::vector<CountedRecord>>>& out_;
};

struct RecordScan {
    ScanReport report;  // of the files read this time
    std::vector<std::vector<CountedRecord>> files;  // the records of every listed file
    size_t reused = 0;   // files taken from the cache unread
    size_t dropped = 0;  // cached files no longer listed
};

// Reads the listed files the cache does not hold unchanged (all of them without
// a cache), keeps what they gave, and drops the cached files no longer listed.
using RecordSinkFactory =
    std::function<std::unique_ptr<RecordSink>(LineParser&, std::vector<std::optional<std::vector<CountedRecord>>>&)>;
RecordScan scan_records(const std::vector<std::string>& paths, unsigned threads, const LineFilter& filter,
                        const RecordSinkFactory& make_sink, std::string_view log_prefix, RecordCache* cache);

// A reader's whole read: scan_records with the context's cache for this reader
// (`which`; loaded at its first use, written back after a read that changed it),
// then fold_records with the window. Returns what was read this time.
ScanReport read_records(const std::vector<std::string>& paths, const ReadContext& ctx, RecordCache LookbackCache::*which,
                        const LineFilter& filter, const RecordSinkFactory& make_sink, std::string_view log_prefix,
                        int64_t cutoff_ms, ResponseTable& table, TokenTotals& anonymous);

// The records folded with the window into `table`: every record at or after
// `cutoff_ms`, one per identity (the largest figures); those without one are
// added to `anonymous` as they stand.
void fold_records(const std::vector<std::vector<CountedRecord>>& files, int64_t cutoff_ms, ResponseTable& table,
                  TokenTotals& anonymous);

}  // namespace ledgerlark::local_usage
