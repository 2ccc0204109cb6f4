#include "local_usage/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "local_usage/lookback.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

// A folder below the root that cannot be opened or read is passed over, with the
// cause in the log as for an unreadable file.
void log_passed_over(const std::string& path, int error) {
    log::get(kLogTarget).debug("passed over folder {}: {}", path, std::strerror(error));
}

std::string child_path(const std::string& folder, std::string_view name) {
    std::string child = folder;
    if (child.empty() || child.back() != '/') child += '/';
    child += name;
    return child;
}

FolderListings::Key folder_key(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), time_ns(st.st_mtim), time_ns(st.st_ctim)};
}

// A folder still to be walked; `parent_quiet`: its parent's entries did not
// change since the folder was last known to be the one its listing describes.
struct Pending {
    std::string path;
    bool parent_quiet = false;
};

template <class F>
void for_each_name(std::string_view names, F&& f) {
    for (size_t at = 0; at < names.size();) {
        const size_t end = names.find('\0', at);
        f(names.substr(at, end - at));
        at = end + 1;
    }
}

// One walk's shared state.
struct Walk {
    const FileVisitor& visit;
    FolderListings* listings;  // null: nothing kept
    bool changed_only = false;
    bool watching = false;
    uint64_t root_device = 0;  // only folders on the root's file system are watched
    bool root_quiet = false;   // then the folders below are likely so too: no syscalls to share out

    // Reports a folder from its kept listing. `quiet`: nothing changed in it since
    // its keys were taken, which are then given as they are (or not at all when
    // only changes are wanted). Its entries are unchanged either way, so its
    // sub-folders are the ones their listings describe.
    void list_kept(const std::string& path, FolderListings::Listing& kept, bool quiet, std::vector<Pending>& pending) {
        kept.visited = true;
        for_each_name(kept.folders, [&](std::string_view name) { pending.push_back({child_path(path, name), true}); });
        if (quiet && changed_only) return;
        kept.file_keys.resize(std::count(kept.files.begin(), kept.files.end(), '\0'));
        size_t i = 0;
        for_each_name(kept.files, [&](std::string_view name) {
            auto& slot = kept.file_keys[i++];
            if (!quiet) slot.reset();
            const std::string child = child_path(path, name);
            visit(ListedFile(std::string_view(child).substr(child.size() - name.size()), child, AT_FDCWD, &slot,
                             quiet && slot.has_value()));
        });
    }

    // Reads one open folder: reports its regular files, queues its sub-folders,
    // and keeps their names when listings are kept.
    void read_folder(int fd, const std::string& path, bool is_root, int watch, std::vector<Pending>& pending) {
        FolderListings::Listing listing;
        int64_t read_at = 0;
        FolderListings* keep = listings;
        if (keep) {
            // Taken before the entries: a change while they are read gives a newer time.
            read_at = keep->now_ns();
            struct stat st;
            if (::fstat(fd, &st) == 0) {
                listing.key = folder_key(st);
                if (is_root) root_device = listing.key.device;
                listing.watch = watch_on_root_device(watch, listing.key.device);
            } else {
                keep = nullptr;
                listings->lose_track();
                if (watch >= 0) listings->forget(watch);
            }
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            log_passed_over(path, errno);
            ::close(fd);
            if (keep && listing.watch >= 0) keep->forget(listing.watch);
            return;
        }
        while (dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            const size_t length = std::strlen(name);
            if (type == DT_DIR) {
                pending.push_back({child_path(path, name), false});
                if (keep) listing.folders.append(name, length + 1);
            } else if (type == DT_REG) {
                std::optional<FileKey>* slot = nullptr;
                if (keep) {
                    listing.files.append(name, length + 1);
                    slot = &listing.file_keys.emplace_back();
                }
                visit(ListedFile(std::string_view(name, length), child_path(path, name), ::dirfd(dir), slot, false));
            }
        }
        ::closedir(dir);
        if (keep) keep->read(path, std::move(listing), read_at);
    }

    int watch_on_root_device(int watch, uint64_t device) {
        if (watch >= 0 && device != root_device) {
            listings->forget(watch);  // another file system mounted below the root
            return -1;
        }
        return watch;
    }

    // One folder, from its listing without a look when nothing changed in it, from
    // its listing after a stat when the folder's key is unchanged, else read.
    // False when the root cannot be opened (errno tells why).
    bool walk_folder(const Pending& at, bool is_root, std::vector<Pending>& pending) {
        const std::string& path = at.path;
        FolderListings::Listing* kept = listings ? listings->find(path) : nullptr;
        const bool watched = kept && kept->trusted && kept->watch >= 0;
        bool quiet = watched && at.parent_quiet;
        int watch = -1;
        // Past the limit a folder without a watch would be refused one: it is
        // stat-ed instead (a folder whose watch is held still asks, and keeps it).
        // Once watches ran short, folders without files ask for none: one stat
        // covers such a folder, and its watch serves one that has files.
        const bool has_files = kept && !kept->files.empty();
        const bool refused = !is_root && kept && kept->watch < 0 &&
                             (listings->watches_full() || (listings->watches_scarce() && !has_files));
        if (refused && has_files) listings->want_watch();
        if (!quiet && watching && !refused) {
            // Set before the folder is looked at, so that any change after the
            // look ends it; the same watch as before: the same folder, unchanged.
            watch = listings->watch(path, is_root);
            quiet = watched && watch == kept->watch;
            if (quiet && is_root) root_device = kept->key.device, root_quiet = true;
        }
        if (quiet) {
            listings->count_unlooked();
            list_kept(path, *kept, true, pending);
            return true;
        }
        if (kept) {
            kept->watch = -1;
            struct stat st;
            if (::fstatat(AT_FDCWD, path.c_str(), &st, is_root ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode)) {
                if (is_root) root_device = uint64_t(st.st_dev);
                if (kept->trusted && kept->key == folder_key(st)) {
                    list_kept(path, *kept, false, pending);
                    kept->watch = watch_on_root_device(watch, kept->key.device);
                    return true;
                }
            }
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (is_root ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            const int error = errno;
            if (watch >= 0) listings->forget(watch);
            if (is_root) {
                errno = error;
                return false;
            }
            log_passed_over(path, error);
            return true;
        }
        read_folder(fd, path, is_root, watch, pending);
        return true;
    }
};

// Folders are taken from one stack by every thread; the walk ends when it is
// empty and no thread is still reading a folder (which may add to it).
void walk_parallel(std::vector<Pending> pending, Walk& walk, unsigned threads) {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned busy = 0;
    const auto work = [&] {
        std::vector<Pending> found;
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return !pending.empty() || busy == 0; });
            if (pending.empty()) return;
            const Pending at = std::move(pending.back());
            pending.pop_back();
            ++busy;
            lock.unlock();
            walk.walk_folder(at, false, found);
            lock.lock();
            for (auto& f : found) pending.push_back(std::move(f));
            found.clear();
            --busy;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
}

}  // namespace

std::optional<FileKey> ListedFile::key() const {
    if (kept_ && slot_) return *slot_;
    if (taken_) return taken_key_;
    struct stat st;
    if (::fstatat(dirfd_, dirfd_ == AT_FDCWD ? path.c_str() : name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        taken_key_ = file_key(st);
    taken_ = true;
    if (slot_) *slot_ = taken_key_;
    return taken_key_;
}

FolderListings::FolderListings(Clock now_ns, size_t watch_limit) : now_ns_(std::move(now_ns)), watch_(watch_limit) {}

int64_t FolderListings::now_ns(const Clock& clock) {
    if (clock) return clock();
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return time_ns(ts);
}

int64_t FolderListings::now_ns() const { return now_ns(now_ns_); }

FolderListings::Listing* FolderListings::find(const std::string& path) {
    const auto it = folders_.find(path);
    return it == folders_.end() ? nullptr : &it->second;
}

void FolderListings::read(const std::string& path, Listing listing, int64_t read_at_ns) {
    ++folders_read_;
    // Not trusted: kept for its names (what is gone at its next read) and its
    // watch, which stays for the next read to set again; never reused.
    listing.trusted =
        listing.key.ctime_ns < read_at_ns - kTrustAfterNs && listing.key.mtime_ns < read_at_ns - kTrustAfterNs;
    std::lock_guard lock(fresh_mutex_);
    fresh_.emplace_back(path, std::move(listing));
}

void FolderListings::end_walk() {
    std::lock_guard lock(fresh_mutex_);
    if (!fresh_.empty()) changed_ = true;
    for (auto& [path, listing] : fresh_) {
        auto& slot = folders_[path];
        if (!slot.files.empty()) {
            // The names it held before that it no longer holds.
            std::unordered_set<std::string_view> now;
            for_each_name(listing.files, [&](std::string_view name) { now.insert(name); });
            for_each_name(slot.files, [&](std::string_view name) {
                if (!now.contains(name)) removed_.push_back(child_path(path, name));
            });
        }
        slot = std::move(listing);
        dirty_.insert(std::move(path));
    }
    fresh_.clear();
}

std::vector<std::string> FolderListings::take_removed() {
    const auto walking = begin_walk();
    return std::exchange(removed_, {});
}

bool FolderListings::take_lost_track() { return lost_track_.exchange(false); }

bool FolderListings::begin_watching(const std::string& root) {
    roots_.insert(root);
    const auto notices = watch_.take();
    if (notices.overflowed || !notices.fired.empty())
        for (auto& [path, listing] : folders_)
            if (listing.watch >= 0 && (notices.overflowed || std::ranges::binary_search(notices.fired, listing.watch)))
                listing.watch = -1;
    return FolderWatch::trusted_below(root);
}

int FolderListings::watch(const std::string& path, bool follow) {
    const int wd = watch_.watch(path, follow);
    if (wd < 0 && watch_.full()) scarce_ = true;
    return wd;
}

void FolderListings::give_up_watches() {
    size_t wanted = wanting_.exchange(0);
    for (auto it = folders_.begin(); wanted > 0 && it != folders_.end(); ++it) {
        auto& l = it->second;
        if (l.watch < 0 || !l.files.empty() || roots_.contains(it->first)) continue;
        watch_.forget(l.watch);
        l.watch = -1;
        --wanted;
    }
}

void FolderListings::forget(int watch) { watch_.forget(watch); }

void FolderListings::count_unlooked() { ++folders_unlooked_; }

size_t FolderListings::folders_unlooked() const { return folders_unlooked_; }

void FolderListings::drop_unvisited() {
    const auto walking = begin_walk();
    give_up_watches();
    std::vector<int> dropped;
    if (std::erase_if(folders_, [&](const auto& entry) {
            if (entry.second.visited) return false;
            if (entry.second.watch >= 0) dropped.push_back(entry.second.watch);
            for_each_name(entry.second.files,
                          [&](std::string_view name) { removed_.push_back(child_path(entry.first, name)); });
            dirty_.insert(entry.first);
            return true;
        }) > 0)
        changed_ = true;
    for (auto& [path, listing] : folders_) {
        listing.visited = false;
        std::erase(dropped, listing.watch);  // the same folder reached by another path
    }
    for (int watch : dropped) watch_.forget(watch);
}

bool FolderListings::take_changed() { return changed_.exchange(false); }

void FolderListings::with_all(const std::function<void(const Listings&)>& f) const {
    const auto walking = begin_walk();
    f(folders_);
}

void FolderListings::restore(Listings folders) {
    const auto walking = begin_walk();
    for (const auto& [path, listing] : folders_)
        if (listing.watch >= 0) watch_.forget(listing.watch);
    folders_ = std::move(folders);
    for (auto& [path, listing] : folders_) listing.watch = -1, listing.visited = false;
    changed_ = false;
    removed_.clear();
    dirty_.clear();
}

void FolderListings::with_changes(
    const std::function<void(const Listings&, const std::unordered_set<std::string>&)>& f) const {
    const auto walking = begin_walk();
    f(folders_, dirty_);
}

void FolderListings::forget_changes() {
    const auto walking = begin_walk();
    dirty_.clear();
}

size_t FolderListings::folders_read() const { return folders_read_; }

FileKey file_key(const struct stat& st) {
    return FileKey{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), time_ns(st.st_mtim)};
}

std::string walk_regular_files(const std::string& root, const FileVisitor& visit, unsigned threads,
                               FolderListings* listings, bool changed_only) {
    std::unique_lock<std::mutex> walking;
    if (listings) walking = listings->begin_walk();
    Walk walk{visit, listings, changed_only && listings};
    walk.watching = listings && listings->begin_watching(root);
    std::vector<Pending> pending;
    if (!walk.walk_folder({root, false}, true, pending)) {
        const int error = errno;
        if (listings) listings->end_walk();
        return std::strerror(error);
    }
    if (threads > 1 && !pending.empty() && !walk.root_quiet) {
        walk_parallel(std::move(pending), walk, threads);
    } else {
        while (!pending.empty()) {
            const Pending at = std::move(pending.back());
            pending.pop_back();
            walk.walk_folder(at, false, pending);
        }
    }
    if (listings) listings->end_walk();
    return {};
}

}  // namespace ledgerlark::local_usage
