#pragma once
// What each log file contributed, kept between reads so that a refresh reads only
// what changed. A file's records are its counted responses or turns with their
// times, taken before the window is applied: the totals of a read are folded from
// the records of every listed file with the window's current boundary, so that
// they always equal a full read.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "local_usage/lookback.hpp"
#include "local_usage/model_names.hpp"
#include "local_usage/opencode_cache.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/response_table.hpp"
#include "local_usage/tree_walk.hpp"
#include "platform/core/env.hpp"

namespace ledgerlark::local_usage {

// A time that every window holds (a record without a readable time that still
// counts).
inline constexpr int64_t kAlwaysInWindow = std::numeric_limits<int64_t>::max();

struct CountedRecord {
    ResponseUse use;  // digest all zero: no identity, counts as it stands
    int64_t time_ms = kAlwaysInWindow;
};
// The cache file holds records as they lie in memory.
static_assert(std::is_trivially_copyable_v<CountedRecord> && sizeof(CountedRecord) == 56);

std::optional<FileKey> file_key(const std::string& path);

// Records where they lie: in the loaded cache file's bytes, or in the vector of
// the read that gave them; `owner` keeps them there.
struct RecordSpan {
    std::shared_ptr<const void> owner;
    std::span<const CountedRecord> records;
};

struct FileRecords {
    FileKey key;
    ResumePoint resume;  // where a read goes on when the file only grew
    RecordSpan records;
};

// Why a cache file was not taken: `missing` is the normal first start, every
// other one is rebuilt by a full read with an INFO line.
enum class CacheLoadError {
    missing,
    not_regular,  // a link, FIFO, directory or device: never followed or opened for reading
    unreadable,   // could not be opened or read
    foreign,      // another program's file, or of another format version or context
    damaged,      // its checksum does not match, or it is cut short or malformed
};
std::string_view describe(CacheLoadError error);

// The records of one reader's files by path. Thread-safe.
class RecordCache {
public:
    std::optional<FileRecords> find(const std::string& path) const;
    void put(const std::string& path, FileRecords records);
    // Drops every file not in `paths` (gone, or now outside the window); returns
    // how many.
    size_t keep_only(const std::vector<std::string>& paths);
    size_t files() const;
    size_t records() const;
    void clear();

    // The models without a price that the records refer to (Codex).
    ModelNames unpriced_models;

    // The on-disk form: a format version and `context` (what the records'
    // meaning depends on besides the logs: the price list's order), the models
    // without a price the records number, then each file
    // with its key, resume point and records, then the reader's folder listings,
    // then an XXH3-64 checksum of all that comes before it.
    // Written to a new temporary file and renamed over `file` (whatever lies
    // there, a link or a FIFO included, is replaced, never followed or opened; an
    // empty directory is removed first), so that a reader of the earlier version
    // meets a whole file.
    bool save(const std::filesystem::path& file, uint64_t context, const FolderListings& listings) const;
    // Replaces the contents and the listings with the file's, read whole into
    // memory, so that the records in use never depend on the file again; on an
    // error both are empty. Only a regular file is opened, without following a
    // link and without waiting on a FIFO.
    std::expected<void, CacheLoadError> load(const std::filesystem::path& file, uint64_t context,
                                             FolderListings& listings);

private:
    // A file's entry in the loaded cache file, where its key, resume point and
    // records lie, so that a load copies nothing per file.
    struct Loaded {
        const char* at;  // its key, then its resume point
        std::span<const CountedRecord> records;
        FileRecords get(const std::shared_ptr<const void>& owner) const;
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, FileRecords> files_;  // read since the load
    std::unordered_map<std::string_view, Loaded> loaded_;  // as loaded and unchanged; paths in file_bytes_ too
    std::shared_ptr<const void> file_bytes_;
};

// The readers' caches and the files they are kept in (none: memory only).
// A reader's file is read at its first use; one that cannot be read, is not a
// regular file, is damaged, of another version or another program's, is rebuilt
// by a full read with one INFO line.
struct LookbackCache {
    // `files_now`: the real clock that folders' and databases' time stamps are
    // trusted by (see FolderListings; the system's when empty).
    explicit LookbackCache(FolderListings::Clock files_now = {})
        : claude_folders(files_now), codex_folders(files_now), opencode(files_now) {}

    RecordCache claude;
    RecordCache codex;
    FolderListings claude_folders, codex_folders;
    std::optional<std::filesystem::path> claude_file, codex_file;
    OpencodeCache opencode;

    // Before a reader's first walk.
    void load_once(RecordCache& which, uint64_t context);
    // Writes one reader's records and listings after a read that changed them.
    void save(const RecordCache& which, uint64_t context);
    FolderListings& folders_of(const RecordCache& which);

private:
    const std::optional<std::filesystem::path>& file_of(const RecordCache& which) const;
    mutable std::mutex io_;
    bool claude_loaded_ = false, codex_loaded_ = false;
};

// What one file gave this time; written only by the thread that read it.
struct FileRead {
    std::vector<CountedRecord> records;
    bool resumed = false;  // these follow the kept records before `from`'s point
    uint64_t kept = 0;     // how many of those kept records still stand (see withdraw_records)
    ResumePoint resume;    // where the next read may go on
};
using FileReads = std::vector<std::optional<FileRead>>;

// A sink that gathers a file's records; `out` has one slot per file read.
class RecordSink : public FileSink {
public:
    explicit RecordSink(FileReads& out) : out_(out) {}
    TokenTotals file_totals() const override { return {}; }
    void complete_lines_end(uint64_t offset) override;
    void file_kept(size_t index, uint64_t check) override;
    // A file with a bad byte contributes nothing, and stays so while unchanged.
    void file_dropped(size_t index) override { out_[index].emplace(); }

protected:
    // Called by the readers' begin_file.
    void start(const ResumePoint* from);
    // The reader's own state at the end of the last complete line.
    virtual SinkState state() const { return {}; }
    // Whether the last record may still take the lines that follow (not once it
    // lies before the resume point, which later reads do not go back over).
    bool may_extend_last() const { return records_.size() > frozen_; }
    // Withdraws every record the file gave so far, those kept from before the
    // resume point included (a later line showed that they did not count).
    void withdraw_records();

    std::vector<CountedRecord> records_;  // this file's, kept until it ends

private:
    FileReads& out_;
    bool resumed_ = false;
    uint64_t before_ = 0;  // records given before the resume point read from that still stand
    size_t frozen_ = 0;
    ResumePoint resume_;
};

using RecordSinkFactory = std::function<std::unique_ptr<RecordSink>(LineParser&, FileReads&)>;

// A reader's records folded with the window: one entry per identity in `table`
// (which refers to the records `files` keeps), those without one in `anonymous`.
struct FoldedRecords {
    ScanReport report;  // of what was read this time
    std::vector<RecordSpan> files;
    ResponseTable table;
    TokenTotals anonymous;
    size_t reused = 0;   // files taken from the cache unread
    size_t resumed = 0;  // files read only from where they grew
    size_t dropped = 0;  // cached files no longer listed
};

// A reader's whole read: the listed files the cache does not hold unchanged are
// read (those that only grew from their resume point; all of them without a
// cache), the cache keeps what they gave and drops the files no longer listed;
// loaded at the context cache's first use and written back after a read that
// changed it. `keys`: each listed file's as the walk saw it (empty: taken
// here). `context`: see RecordCache::save.
FoldedRecords read_records(const std::vector<std::string>& paths, const std::vector<std::optional<FileKey>>& keys,
                           const ReadContext& ctx,
                           RecordCache LookbackCache::*which, uint64_t context, const LineFilter& filter,
                           const RecordSinkFactory& make_sink, std::string_view log_prefix, int64_t cutoff_ms);

// Every record at or after `cutoff_ms`, one per identity (the largest figures),
// into `table`; those without one are added to `anonymous` as they stand. The
// table refers to the records.
void fold_records(const std::vector<RecordSpan>& files, int64_t cutoff_ms, ResponseTable& table,
                  TokenTotals& anonymous);

}  // namespace ledgerlark::local_usage
