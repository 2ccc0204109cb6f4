#include "local_usage/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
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

// Reads one folder: reports its regular files, queues its sub-folders.
void read_folder(int fd, const std::string& path, std::vector<std::string>& pending, const FileVisitor& visit) {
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
        std::string child = path;
        if (child.empty() || child.back() != '/') child += '/';
        child += name;
        if (type == DT_DIR)
            pending.push_back(std::move(child));
        else if (type == DT_REG)
            visit(::dirfd(dir), name, child);
    }
    ::closedir(dir);
}

}  // namespace

FileKey file_key(const struct stat& st) {
    return FileKey{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                   int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

namespace {

void read_below(const std::string& path, std::vector<std::string>& pending, const FileVisitor& visit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        log_passed_over(path, errno);
        return;
    }
    read_folder(fd, path, pending, visit);
}

// Folders are taken from one stack by every thread; the walk ends when it is
// empty and no thread is still reading a folder (which may add to it).
void walk_parallel(std::vector<std::string> pending, const FileVisitor& visit, unsigned threads) {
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
            read_below(path, found, visit);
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

std::string walk_regular_files(const std::string& root, const FileVisitor& visit, unsigned threads) {
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (root_fd < 0) return std::strerror(errno);
    std::vector<std::string> pending;
    read_folder(root_fd, root, pending, visit);
    if (threads > 1 && pending.size() > 1) {
        walk_parallel(std::move(pending), visit, threads);
        return {};
    }
    while (!pending.empty()) {
        const std::string path = std::move(pending.back());
        pending.pop_back();
        read_below(path, pending, visit);
    }
    return {};
}

}  // namespace ledgerlark::local_usage
