#pragma once
// Walks a folder of another program: the root may be a link, nothing below it is
// followed (a linked folder or file is passed over), unreadable folders are passed
// over with a DEBUG line naming the cause, and only regular files are reported.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "local_usage/folder_watch.hpp"

namespace ledgerlark::local_usage {

// A file as it was when it was listed or read: device, inode, size and
// modification time.
struct FileKey {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileKey&) const = default;
};
FileKey file_key(const struct stat& st);
// A time stamp in ns since 1970.
inline int64_t time_ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// A regular file a walk met; valid during the visitor's call.
class ListedFile {
public:
    std::string_view name;  // followed by a NUL
    const std::string& path;
    // Its key from a stat that does not follow a link, or the one a kept listing
    // holds when nothing changed in its folder since it was taken (see
    // FolderListings); nothing when it cannot be stat-ed. The stat is taken at the
    // first call only.
    std::optional<FileKey> key() const;

    ListedFile(std::string_view name, const std::string& path, int dirfd, std::optional<FileKey>* slot, bool kept)
        : name(name), path(path), dirfd_(dirfd), slot_(slot), kept_(kept) {}

private:
    int dirfd_;                     // the open folder holding `name`, or AT_FDCWD
    std::optional<FileKey>* slot_;  // where the listing keeps this file's key, if anywhere
    mutable bool kept_;             // whether *slot_ already holds what a stat would give
    mutable bool taken_ = false;
    mutable std::optional<FileKey> taken_key_;
};
using FileVisitor = std::function<void(const ListedFile&)>;

// What each folder held when it was last read, so that a walk stats only the
// files of a folder that has not changed instead of reading it again. A listing
// is reused while the folder's device, inode, modification and change times are
// those it was read with, and only when the change time was already older than
// kTrustAfterNs at the read: the file system's time stamps are coarse, so a
// change in the same instant as the read could leave them as they were.
// Listings are kept in the look-back cache files too, so that the first walk
// after a start does not read every folder. A walk holds begin_walk's lock
// throughout; during it the kept listings are only read and each folder's is
// changed only by the thread walking that folder, so that the walk's threads
// take no lock per folder; what they read anew joins at the walk's end.
//
// Folders with a listing are also watched for changes (FolderWatch) where the
// file system allows it. A watched folder in which nothing happened since its
// watch was set, before its listing and its files' keys were taken, is neither
// read nor stat-ed, nor are its files: the walk gives the keys it kept. A folder
// is known to be the one watched when its parent is such a folder or one whose
// key is unchanged (its entries did not change), or when setting its watch again
// gives the same watch (the same folder); the root is always checked so, since it
// may be a link. Past the watch limit a folder without a watch is stat-ed, it and
// its files, and asks for no watch until one is free; folders without files then
// give theirs up to folders with files, and go without one.
//
// The listings also tell which files are gone (take_removed): the names a folder
// read again no longer holds, and every file of a folder no walk reached, so
// that a caller told only the files of folders that changed (see
// walk_regular_files) can drop the others it keeps.
class FolderListings {
public:
    static constexpr int64_t kTrustAfterNs = 2'000'000'000;
    // The real time in ns since 1970, which the folders' times are compared with
    // (the system's when empty: see now_ns).
    using Clock = std::function<int64_t()>;
    static int64_t now_ns(const Clock& clock);
    explicit FolderListings(Clock now_ns = {}, size_t watch_limit = FolderWatch::kMaxWatches);

    // Held by a walk, so that one walk does not replace a listing another uses.
    std::unique_lock<std::mutex> begin_walk() const { return std::unique_lock(walk_); }
    // The listings read during the walk join the kept ones.
    void end_walk();
    // Ends a refresh: forgets the folders no walk met since the last call (gone,
    // or below a folder that changed so that it was not reached).
    void drop_unvisited();
    // Whether a listing was kept, replaced or dropped since the last call.
    bool take_changed();
    // The paths of the files gone since the last call (see above), and whether
    // some could have gone unseen (a folder reported without a listing kept of
    // it): the caller must then compare with a whole listing once.
    std::vector<std::string> take_removed();
    bool take_lost_track();
    // Folders read (not taken from a listing) since the start, for tests.
    size_t folders_read() const;

    struct Key {
        uint64_t device = 0, inode = 0;
        int64_t mtime_ns = 0, ctime_ns = 0;
        bool operator==(const Key&) const = default;
    };
    struct Listing {
        Key key;
        // Names of regular files and of sub-folders, each ended by a NUL (one
        // block per folder: a walk that keeps listings costs few allocations).
        std::string files, folders;
        // The files' keys in the order of `files`, for those a visitor asked for.
        std::vector<std::optional<FileKey>> file_keys;
        // The folder's watch while it has seen no change since before the keys
        // were taken, else -1.
        int watch = -1;
        bool visited = true;
        // Read too soon after a change to be reused: kept for its names only.
        bool trusted = true;
    };
    using Listings = std::unordered_map<std::string, Listing>;
    // The kept listings, for writing them out: `f` sees them while no walk can
    // change them. And the listings read back (without watches), replacing the
    // kept ones.
    void with_all(const std::function<void(const Listings&)>& f) const;
    void restore(Listings folders);
    // The folders whose listing was replaced or dropped since the changes were
    // last forgotten (when the cache file was written), with the listings.
    void with_changes(const std::function<void(const Listings&, const std::unordered_set<std::string>&)>& f) const;
    void forget_changes();
    // During a walk: the kept listing of `path`, whatever its key, or null; it
    // stays in place until drop_unvisited.
    Listing* find(const std::string& path);
    // Keeps what a folder read at time `read_at_ns` held, if it may be trusted
    // (from the walk's end on).
    void read(const std::string& path, Listing listing, int64_t read_at_ns);
    int64_t now_ns() const;

    // For a walk of `root`: takes the notices since the last walk (the listings
    // of folders that changed lose their watch) and whether watches are used.
    bool begin_watching(const std::string& root);
    // A watch on the folder at `path`, set before it is looked at; -1 for none.
    int watch(const std::string& path, bool follow);
    void forget(int watch);
    bool watches_full() const { return watch_.full(); }
    // Whether a watch was refused since the start: see the walk.
    bool watches_scarce() const { return scarce_; }
    // A folder with files went without a watch: one of a folder without files is
    // given up for it when the refresh ends (drop_unvisited).
    void want_watch() { ++wanting_; }
    size_t watches() const { return watch_.watches(); }
    // A folder's files were reported without a listing kept of it.
    void lose_track() { lost_track_ = true; }
    // Folders given from their listing without a look since the start, for tests.
    size_t folders_unlooked() const;
    void count_unlooked();

private:
    Clock now_ns_;
    mutable std::mutex walk_;
    Listings folders_;
    std::mutex fresh_mutex_;
    std::vector<std::pair<std::string, Listing>> fresh_;  // read during this walk
    FolderWatch watch_;
    std::atomic<size_t> folders_read_ = 0, folders_unlooked_ = 0;
    std::atomic<bool> changed_ = false, lost_track_ = false, scarce_ = false;
    std::atomic<size_t> wanting_ = 0;
    std::unordered_set<std::string> roots_;  // under walk_
    void give_up_watches();  // under walk_
    std::vector<std::string> removed_;       // under walk_
    std::unordered_set<std::string> dirty_;  // under walk_
};

// Errors while opening the root are returned as text ("" on success); errors
// below it are passed over. With more than one thread, folders are read on that
// many at once and `visit` is called from all of them, in no fixed order. With
// `listings`, an unchanged folder is not read again (see FolderListings), and
// with `changed_only` the files of a folder in which nothing happened since the
// last walk are not reported (they are as that walk gave them).
std::string walk_regular_files(const std::string& root, const FileVisitor& visit, unsigned threads = 1,
                               FolderListings* listings = nullptr, bool changed_only = false);

}  // namespace ledgerlark::local_usage
