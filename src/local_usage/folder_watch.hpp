#pragma once
// Change notices for the folders of a log tree (inotify), so that a walk can tell
// a folder in which nothing happened since it was last looked at without a stat
// of it or of its files. Each watch is one-shot: a folder gives at most one
// notice between two walks, so the kernel's queue cannot fill while the program
// waits for its next refresh (a busy log writer would otherwise give one notice
// per line).
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace ledgerlark::local_usage {

// Thread-safe.
class FolderWatch {
public:
    // A tree larger than this is watched in part; the rest is stat-ed as without
    // notices. Watches are a per-user resource that editors and file managers
    // share.
    static constexpr size_t kMaxWatches = 4096;

    // `limit`: at most this many watches at once (tests set a small one).
    explicit FolderWatch(size_t limit = kMaxWatches) : limit_(limit) {}
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch();

    // Whether notices can be trusted for the tree below `root`: not on network or
    // user-space file systems, where another machine or process can change files
    // without a notice reaching this one.
    static bool trusted_below(const std::string& root);

    // Starts watching the folder at `path` (its link followed only when
    // `follow`), or sets its watch again; the watch's number, or -1 when there is
    // none (no notices on this system, the folder gone, or the limit reached and
    // the folder not watched already: a watch held is never refused).
    int watch(const std::string& path, bool follow);
    // Whether the limit is reached: only folders already watched get a watch.
    bool full() const;
    // Stops a watch that is no longer wanted.
    void forget(int wd);

    struct Notices {
        std::vector<int> fired;   // watches that saw a change (each now ended)
        bool overflowed = false;  // notices were lost: every watch must be doubted
    };
    // What happened since the last call; never waits.
    Notices take();

    size_t watches() const;

private:
    mutable std::mutex mutex_;  // for the fields below; never held over a system call
    int fd_ = -1;
    bool failed_ = false;
    size_t limit_;
    std::unordered_set<int> live_;
};

}  // namespace ledgerlark::local_usage
