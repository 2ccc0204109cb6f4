#include "local_usage/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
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
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Reads one folder: reports its regular files, queues its sub-folders, and keeps
// their names in `listings` when given.
void read_folder(int fd, const std::string& path, std::vector<std::string>& pending, const FileVisitor& visit,
                 FolderListings* listings) {
    FolderListings::Listing listing;
    int64_t read_at = 0;
    if (listings) {
        // Taken before the entries: a change while they are read gives a newer time.
        read_at = listings->now_ns();
        struct stat st;
        if (::fstat(fd, &st) == 0)
            listing.key = folder_key(st);
        else
            listings = nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        log_passed_over(path, errno);
        ::close(fd);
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
        if (type == DT_DIR) {
            pending.push_back(child_path(path, name));
            if (listings) listing.folders.append(name, std::strlen(name) + 1);
        } else if (type == DT_REG) {
            visit(::dirfd(dir), name, child_path(path, name));
            if (listings) listing.files.append(name, std::strlen(name) + 1);
        }
    }
    ::closedir(dir);
    if (listings) listings->read(path, std::move(listing), read_at);
}

template <class F>
void for_each_name(std::string_view names, F&& f) {
    for (size_t at = 0; at < names.size();) {
        const size_t end = names.find('\0', at);
        f(names.substr(at, end - at));
        at = end + 1;
    }
}

// A folder whose kept listing still holds: its files are reported and its
// sub-folders queued from the listing; false when it must be read.
bool list_kept(const std::string& path, bool follow, std::vector<std::string>& pending, const FileVisitor& visit,
               FolderListings* listings) {
    if (!listings || !listings->holds(path)) return false;
    struct stat st;
    if (::fstatat(AT_FDCWD, path.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const auto* kept = listings->reuse(path, folder_key(st));
    if (!kept) return false;
    for_each_name(kept->folders, [&](std::string_view name) { pending.push_back(child_path(path, name)); });
    for_each_name(kept->files, [&](std::string_view name) {
        const std::string child = child_path(path, name);
        visit(AT_FDCWD, std::string_view(child).substr(child.size() - name.size()), child);
    });
    return true;
}

}  // namespace

bool stat_listed(int dirfd, std::string_view name, const std::string& path, struct stat& st) {
    return ::fstatat(dirfd, dirfd == AT_FDCWD ? path.c_str() : name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

FolderListings::FolderListings(Clock now_ns) : now_ns_(std::move(now_ns)) {}

int64_t FolderListings::now_ns() const {
    if (now_ns_) return now_ns_();
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool FolderListings::holds(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return folders_.contains(path);
}

const FolderListings::Listing* FolderListings::reuse(const std::string& path, const Key& key) {
    std::lock_guard lock(mutex_);
    const auto it = folders_.find(path);
    if (it == folders_.end() || !(it->second.key == key)) return nullptr;
    it->second.visited = true;
    return &it->second;
}

void FolderListings::read(const std::string& path, Listing listing, int64_t read_at_ns) {
    std::lock_guard lock(mutex_);
    ++folders_read_;
    if (listing.key.ctime_ns < read_at_ns - kTrustAfterNs && listing.key.mtime_ns < read_at_ns - kTrustAfterNs)
        folders_[path] = std::move(listing);
    else
        folders_.erase(path);
}

void FolderListings::drop_unvisited() {
    const auto walking = begin_walk();
    std::lock_guard lock(mutex_);
    keeping_ = true;
    std::erase_if(folders_, [](const auto& entry) { return !entry.second.visited; });
    for (auto& [path, listing] : folders_) listing.visited = false;
}

bool FolderListings::keeping() const {
    std::lock_guard lock(mutex_);
    return keeping_;
}

size_t FolderListings::folders_read() const {
    std::lock_guard lock(mutex_);
    return folders_read_;
}

FileKey file_key(const struct stat& st) {
    return FileKey{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                   int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

namespace {

void read_below(const std::string& path, std::vector<std::string>& pending, const FileVisitor& visit,
                FolderListings* listings) {
    if (list_kept(path, false, pending, visit, listings)) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        log_passed_over(path, errno);
        return;
    }
    read_folder(fd, path, pending, visit, listings);
}

// Folders are taken from one stack by every thread; the walk ends when it is
// empty and no thread is still reading a folder (which may add to it).
void walk_parallel(std::vector<std::string> pending, const FileVisitor& visit, unsigned threads,
                   FolderListings* listings) {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned busy = 0;
    const auto work = [&] {
        std::vector<std::string> found;
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return !pending.empty() || busy == 0; });
            if (pending.empty()) return;
            const std::string path = std::move(pending.back());
            pending.pop_back();
            ++busy;
            lock.unlock();
            read_below(path, found, visit, listings);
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

std::string walk_regular_files(const std::string& root, const FileVisitor& visit, unsigned threads,
                               FolderListings* listings) {
    std::unique_lock<std::mutex> walking;
    if (listings) walking = listings->begin_walk();
    if (listings && !listings->keeping()) listings = nullptr;
    std::vector<std::string> pending;
    if (!list_kept(root, true, pending, visit, listings)) {
        const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (root_fd < 0) return std::strerror(errno);
        read_folder(root_fd, root, pending, visit, listings);
    }
    if (threads > 1 && pending.size() > 1) {
        walk_parallel(std::move(pending), visit, threads, listings);
        return {};
    }
    while (!pending.empty()) {
        const std::string path = std::move(pending.back());
        pending.pop_back();
        read_below(path, pending, visit, listings);
    }
    return {};
}

}  // namespace ledgerlark::local_usage
