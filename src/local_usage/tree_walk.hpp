#pragma once
// Walks a folder of another program: the root may be a link, nothing below it is
// followed (a linked folder or file is passed over), unreadable folders are passed
// over with a DEBUG line naming the cause, and only regular files are reported.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ledgerlark::local_usage {

// A file as it was when it was listed or read: device, inode, size and
// modification time.
struct FileKey {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileKey&) const = default;
};
FileKey file_key(const struct stat& st);

// `dirfd` is the open folder holding `name` (valid during the call), or AT_FDCWD
// when the file comes from a kept listing; `name` is followed by a NUL.
using FileVisitor = std::function<void(int dirfd, std::string_view name, const std::string& path)>;
// The stat of a listed file, without following a link: relative to its folder
// when that is open, else by its path.
bool stat_listed(int dirfd, std::string_view name, const std::string& path, struct stat& st);

// What each folder held when it was last read, so that a walk stats only the
// files of a folder that has not changed instead of reading it again. A listing
// is reused while the folder's device, inode, modification and change times are
// those it was read with, and only when the change time was already older than
// kTrustAfterNs at the read: the file system's time stamps are coarse, so a
// change in the same instant as the read could leave them as they were.
// Listings are taken from the refresh after the first on (the first ends with
// drop_unvisited): taking them costs a stat per folder, which the first refresh
// after a start, already the dearest, should not pay. Thread-safe during a walk.
class FolderListings {
public:
    static constexpr int64_t kTrustAfterNs = 2'000'000'000;
    // The real time in ns since 1970, which the folders' times are compared with.
    using Clock = std::function<int64_t()>;
    explicit FolderListings(Clock now_ns = {});

    // Held by a walk, so that one walk does not replace a listing another uses.
    std::unique_lock<std::mutex> begin_walk() { return std::unique_lock(walk_); }
    // Ends a refresh: forgets the folders no walk met since the last call (gone,
    // or below a folder that changed so that it was not reached).
    void drop_unvisited();
    bool keeping() const;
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
        bool visited = true;
    };
    // The kept listing of `path` if its key is `key` (then marked visited); the
    // listing stays in place until drop_unvisited.
    const Listing* reuse(const std::string& path, const Key& key);
    bool holds(const std::string& path) const;
    // Keeps what a folder read at time `read_at_ns` held, if it may be trusted.
    void read(const std::string& path, Listing listing, int64_t read_at_ns);
    int64_t now_ns() const;

private:
    Clock now_ns_;
    std::mutex walk_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Listing> folders_;
    size_t folders_read_ = 0;
    bool keeping_ = false;
};

// Errors while opening the root are returned as text ("" on success); errors
// below it are passed over. With more than one thread, folders are read on that
// many at once and `visit` is called from all of them, in no fixed order. With
// `listings`, an unchanged folder is not read again (see FolderListings).
std::string walk_regular_files(const std::string& root, const FileVisitor& visit, unsigned threads = 1,
                               FolderListings* listings = nullptr);

}  // namespace ledgerlark::local_usage
