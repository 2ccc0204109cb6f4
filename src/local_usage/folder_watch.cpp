#include "local_usage/folder_watch.hpp"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace ledgerlark::local_usage {
namespace {

// Everything that changes a folder's entries or one of its files' device, inode,
// size or modification time. IN_EXCL_UNLINK: a file that was removed but is still
// open gives no more notices.
constexpr uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONESHOT | IN_ONLYDIR | IN_EXCL_UNLINK;

// File systems whose files can change without a notice here: network and
// cluster file systems, user-space ones (FUSE: sshfs, rclone...) and shares from
// a virtual machine's host.
constexpr std::array<int64_t, 14> kUntrustedTypes = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x01021997,  // 9P
    0x6a656a63,  // virtiofs
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x0BD00BD0,  // Lustre
};

}  // namespace

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::trusted_below(const std::string& root) {
    struct statfs fs;
    if (::statfs(root.c_str(), &fs) != 0) return false;
    return std::ranges::find(kUntrustedTypes, int64_t(fs.f_type)) == kUntrustedTypes.end();
}

int FolderWatch::watch(const std::string& path, bool follow) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (failed_) return -1;
        if (fd_ < 0) {
            fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd_ < 0) {
                failed_ = true;  // no notices on this system (or no instance left): stat as before
                return -1;
            }
        }
        fd = fd_;
    }
    const int wd = ::inotify_add_watch(fd, path.c_str(), kWatchMask | (follow ? 0u : uint32_t(IN_DONT_FOLLOW)));
    if (wd < 0) return -1;
    {
        std::lock_guard lock(mutex_);
        // An inode already watched gives its number again and keeps it; a new
        // one past the limit is taken back.
        if (live_.contains(wd) || live_.size() < limit_) {
            live_.insert(wd);
            return wd;
        }
    }
    ::inotify_rm_watch(fd, wd);
    return -1;
}

bool FolderWatch::full() const {
    std::lock_guard lock(mutex_);
    return live_.size() >= limit_;
}

void FolderWatch::forget(int wd) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || wd < 0) return;
    ::inotify_rm_watch(fd_, wd);  // rare: a folder no longer walked
    live_.erase(wd);
}

size_t FolderWatch::watches() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

FolderWatch::Notices FolderWatch::take() {
    Notices notices;
    int fd;
    {
        std::lock_guard lock(mutex_);
        fd = fd_;
    }
    if (fd < 0) return notices;
    std::vector<int> ended;
    alignas(inotify_event) char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                notices.overflowed = true;
                continue;
            }
            // The watch ended: its one notice given, the folder gone, or forgotten.
            if (e->mask & IN_IGNORED) ended.push_back(e->wd);
            notices.fired.push_back(e->wd);
        }
    }
    if (!ended.empty()) {
        std::lock_guard lock(mutex_);
        for (int wd : ended) live_.erase(wd);
    }
    std::ranges::sort(notices.fired);
    notices.fired.erase(std::unique(notices.fired.begin(), notices.fired.end()), notices.fired.end());
    return notices;
}

}  // namespace ledgerlark::local_usage
