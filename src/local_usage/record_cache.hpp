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
#include <unordered_set>
#include <vector>

#include "local_usage/lookback.hpp"
#include "local_usage/model_names.hpp"
#include "local_usage/opencode_cache.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/record_fold.hpp"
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

// The records of one reader's files by path, and their fold with the window
// (kept between reads, so that a refresh folds only what changed). Thread-safe;
// a reader's refresh holds begin_refresh throughout.
class RecordCache {
public:
    std::unique_lock<std::mutex> begin_refresh() { return std::unique_lock(refresh_); }
    std::optional<FileRecords> find(const std::string& path) const;
    void put(const std::string& path, FileRecords records);
    // Drops every file not in `paths` (gone, or now outside the window); returns
    // how many.
    size_t keep_only(const std::vector<std::string>& paths);
    // Drops the files at `paths` that it holds; returns how many.
    size_t erase(const std::vector<std::string>& paths);
    size_t files() const;
    size_t records() const;
    void clear();

    // Whether every file it holds was compared with a whole listing since the
    // load, so that a walk may report only the folders that changed.
    bool tracking() const { return tracking_; }
    void set_tracking(bool on) { tracking_ = on; }
    // Files listed but not read (not opened), to be tried again.
    std::vector<std::string> retry;

    // The records of every file folded with the window starting at `cutoff_ms`:
    // built again only when the window's start moved back or nothing is folded.
    const RecordFold& fold_to(int64_t cutoff_ms);

    // The models without a price that the records refer to (Codex).
    ModelNames unpriced_models;

    // The on-disk form: a format version and `context` (what the records'
    // meaning depends on besides the logs: the price list's order), the models
    // without a price the records number, then each file
    // with its key, resume point and records, then the reader's folder listings,
    // then an XXH3-64 checksum of all that comes before it. Sections may follow,
    // each what changed since the one before: the models, the files written
    // again and those gone, the listings written again and those gone, and an
    // XXH3-64 of the section seeded with the checksum before it.
    // Written whole to a new temporary file and renamed over `file` (whatever lies
    // there, a link or a FIFO included, is replaced, never followed or opened; an
    // empty directory is removed first), so that a reader of the earlier version
    // meets a whole file. A section is appended instead while the file is the one
    // this cache last wrote or loaded (device, inode, size and times) and the
    // sections stay under `compact_after_bytes` or a quarter of the rest,
    // whichever is more; otherwise the file is written whole again.
    static constexpr size_t kCompactAfterBytes = size_t(256) << 10;
    bool save(const std::filesystem::path& file, uint64_t context, FolderListings& listings,
              size_t compact_after_bytes = kCompactAfterBytes);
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
    // The cache file as this cache last wrote or loaded it.
    struct OnDisk {
        bool known = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t mtime_ns = 0, ctime_ns = 0;
        uint64_t base = 0;  // bytes before the first section
        uint64_t checksum = 0;  // the last one in it
        bool operator==(const OnDisk&) const = default;
    };
    bool save_whole(const std::filesystem::path& file, uint64_t context, FolderListings& listings);
    bool append_section(const std::filesystem::path& file, FolderListings& listings, size_t room);
    void dropping(std::span<const CountedRecord> records);  // under mutex_

    std::mutex refresh_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, FileRecords> files_;  // read since the load
    std::unordered_map<std::string_view, Loaded> loaded_;  // as loaded and unchanged; paths in file_bytes_ too
    std::shared_ptr<const void> file_bytes_;
    bool tracking_ = false;
    RecordFold fold_;
    bool folded_ = false;
    OnDisk disk_;
    // What changed since the file was last written (kept only while it can be appended to).
    std::unordered_set<std::string> written_again_, gone_;
    std::vector<std::string> models_written_;
};

// The readers' caches and the files they are kept in (none: memory only).
// A reader's file is read at its first use; one that cannot be read, is not a
// regular file, is damaged, of another version or another program's, is rebuilt
// by a full read with one INFO line.
struct LookbackCache {
    // `files_now`: the real clock that folders' and databases' time stamps are
    // trusted by (see FolderListings; the system's when empty).
    // `watch_limit`: the folders each reader watches at most (see FolderWatch).
    explicit LookbackCache(FolderListings::Clock files_now = {}, size_t watch_limit = FolderWatch::kMaxWatches)
        : claude_folders(files_now, watch_limit), codex_folders(files_now, watch_limit), opencode(files_now) {}

    RecordCache claude;
    RecordCache codex;
    FolderListings claude_folders, codex_folders;
    // See RecordCache::save.
    size_t compact_after_bytes = RecordCache::kCompactAfterBytes;
    std::optional<std::filesystem::path> claude_file, codex_file;
    OpencodeCache opencode;

    // Before a reader's first walk.
    void load_once(RecordCache& which, uint64_t context);
    // Writes one reader's records and listings after a read that changed them.
    void save(RecordCache& which, uint64_t context);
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

// A reader's records folded with the window: every record at or after the
// cutoff, one per identity (the largest figures), those without one as they stand.
struct FoldedRecords {
    ScanReport report;  // of what was read this time
    TokenTotals totals;
    std::vector<RecordFold::PriceSums> by_price;
    size_t reused = 0;   // files taken from the cache unread
    size_t resumed = 0;  // files read only from where they grew
    size_t dropped = 0;  // cached files no longer listed
};

// What a walk listed for a reader: `paths` with each one's key as the walk saw it
// (`keys` empty: taken here). `changed_only`: only the files of folders that
// changed were listed, the others are as the cache holds them, and `removed`
// names the files gone.
struct ListedFiles {
    std::vector<std::string> paths;
    std::vector<std::optional<FileKey>> keys;
    bool changed_only = false;
    std::vector<std::string> removed;
    // The walk kept a listing of every folder it reported: later walks may
    // report only what changed.
    bool may_track = false;
};

// A reader's whole read: the listed files the cache does not hold unchanged are
// read (those that only grew from their resume point; all of them without a
// cache), the cache keeps what they gave and drops the files no longer listed;
// loaded at the context cache's first use and written back after a read that
// changed it. `context`: see RecordCache::save.
FoldedRecords read_records(const ListedFiles& listed, const ReadContext& ctx, RecordCache LookbackCache::*which,
                           uint64_t context, const LineFilter& filter, const RecordSinkFactory& make_sink,
                           std::string_view log_prefix, int64_t cutoff_ms);

}  // namespace ledgerlark::local_usage
