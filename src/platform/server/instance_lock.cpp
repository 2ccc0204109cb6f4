#include "platform/server/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "platform/core/data_dir.hpp"

namespace ledgerlark::platform::server {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr std::size_t kMaxLockBytes = 4096;
constexpr std::string_view kPidKey = "pid=";
constexpr std::string_view kUrlKey = "url=";
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";

constexpr const char* kHeldServing = "Ledgerlark already runs on the data folder {}: process {}, serving on {}";
constexpr const char* kHeldStarting = "Ledgerlark already runs on the data folder {}: process {}, still starting";
constexpr const char* kHeldUnnamed = "Ledgerlark already runs on the data folder {}";
constexpr const char* kCannotLock = "Cannot lock the data folder {}: {}";
constexpr const char* kCannotOpen = "Cannot open the data folder {}: {}";

std::string held_message(const std::filesystem::path& dir, const LockHolder& holder) {
    if (!holder.pid) return fmt::format(kHeldUnnamed, dir.string());
    if (holder.url.empty()) return fmt::format(kHeldStarting, dir.string(), *holder.pid);
    return fmt::format(kHeldServing, dir.string(), *holder.pid, holder.url);
}

// Another program holds the folder; `held` is what its file says of it.
LockRefusal refusal(const std::filesystem::path& dir, std::string_view held) {
    auto holder = parse_lock_holder(held);
    auto message = held_message(dir, holder);
    return LockRefusal{std::move(holder), std::move(message)};
}

LockRefusal cannot_lock(const std::filesystem::path& dir, std::string_view cause) {
    return LockRefusal{std::nullopt, fmt::format(kCannotLock, dir.string(), cause)};
}

// An exclusive flock without waiting; the errno when it is not taken.
std::expected<void, int> try_lock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return std::unexpected(errno);
    return {};
}

std::string read_held(int fd) {
    std::string text(kMaxLockBytes, '\0');
    ssize_t n = 0;
    do n = ::pread(fd, text.data(), text.size(), 0);
    while (n < 0 && errno == EINTR);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// The whole text at offset 0, the file cut to its length. Each later text
// starts with the one before it (a previous holder's is cut away first), and
// readers take only complete lines, so a reader that meets a write half done
// sees what was there before, never a mix.
bool write_whole(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

bool is_loopback_address(std::string_view url) {
    if (!url.starts_with(kLoopbackPrefix)) return false;
    const auto port = url.substr(kLoopbackPrefix.size());
    return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

LockHolder parse_lock_holder(std::string_view text) {
    LockHolder holder;
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
        const auto line = text.substr(0, end);
        if (line.starts_with(kPidKey)) {
            const auto digits = line.substr(kPidKey.size());
            long pid = 0;
            const auto [rest, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
            if (ec == std::errc() && rest == digits.data() + digits.size() && pid > 0) holder.pid = pid;
        } else if (line.starts_with(kUrlKey) && is_loopback_address(line.substr(kUrlKey.size()))) {
            holder.url = std::string(line.substr(kUrlKey.size()));
        }
    }
    return holder;
}

std::expected<InstanceLock, LockRefusal> InstanceLock::acquire(const std::filesystem::path& data_dir, pid_t pid) {
    create_private_dirs(data_dir);
    const auto file = data_dir / kInstanceLockFileName;
    // The folder itself is what is locked: whatever becomes of the file's name
    // (removed, replaced), the lock stays with the folder that holds data.db.
    process::UniqueFd folder(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(LockRefusal{std::nullopt, fmt::format(kCannotOpen, data_dir.string(), std::strerror(errno))});
    if (auto taken = try_lock(folder.get()); !taken) {
        if (taken.error() != EWOULDBLOCK) return std::unexpected(cannot_lock(data_dir, std::strerror(taken.error())));
        // Only read: the holder's file is left as it is, even when it is gone.
        process::UniqueFd held(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        return std::unexpected(refusal(data_dir, held ? read_held(held.get()) : std::string()));
    }

    // Non-blocking and without following a link: a FIFO or a link put in its
    // place is refused, never waited on or written through.
    process::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kFileMode));
    if (!fd) return std::unexpected(cannot_lock(data_dir, fmt::format("{}: {}", file.string(), std::strerror(errno))));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(cannot_lock(data_dir, fmt::format("{} is not a regular file of this user", file.string())));
    // The file's own flock as well, which is what earlier versions hold: one of
    // them running on the folder refuses this start, and refuses to start beside it.
    if (auto taken = try_lock(fd.get()); !taken) {
        if (taken.error() != EWOULDBLOCK) return std::unexpected(cannot_lock(data_dir, std::strerror(taken.error())));
        return std::unexpected(refusal(data_dir, read_held(fd.get())));
    }
    if (::ftruncate(fd.get(), 0) != 0 || !write_whole(fd.get(), fmt::format("{}{}\n", kPidKey, pid)))
        return std::unexpected(cannot_lock(data_dir, fmt::format("cannot write {}: {}", file.string(), std::strerror(errno))));
    return InstanceLock(std::move(folder), std::move(fd), file, pid);
}

std::expected<void, std::string> InstanceLock::record_address(std::string_view url) {
    if (!write_whole(fd_.get(), fmt::format("{}{}\n{}{}\n", kPidKey, pid_, kUrlKey, url)))
        return std::unexpected(fmt::format("cannot write {}: {}", file_.string(), std::strerror(errno)));
    return {};
}

}  // namespace ledgerlark::platform::server
