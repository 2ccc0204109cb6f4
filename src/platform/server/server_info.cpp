#include "platform/server/server_info.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/core/data_dir.hpp"
#include "platform/files/foreign_file.hpp"
#include "platform/process/unique_fd.hpp"
#include "platform/server/token.hpp"

namespace ledgerlark::platform::server {

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
// server.json is a URL and a 64-character token; anything larger is not ours.
constexpr std::size_t kMaxInfoBytes = 4096;
constexpr const char* kTurnsFileName = "server.json.lock";

using process::UniqueFd;

std::string errno_text(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.parent_path().string(), ec.message()));
    if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) return std::unexpected(errno_text("cannot create", dir));

    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("cannot inspect", dir));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a directory", dir.string()));
    if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
    if ((st.st_mode & 07777) != kDirMode && ::chmod(dir.c_str(), kDirMode) != 0)
        return std::unexpected(errno_text("cannot restrict", dir));
    return {};
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// An exclusive flock on <dir>/server.json.lock, for one write or removal; the
// error is the errno of the failed step. A file of its own, not the folder:
// without XDG_RUNTIME_DIR the folder is the data folder, whose flock the
// instance lock holds for the program's life. The file is removed with
// server.json (remove_server_info), so a lock taken on a file that was removed
// or replaced meanwhile is let go and taken again on the file now in place.
std::expected<UniqueFd, int> lock_folder(const std::filesystem::path& dir) {
    const std::filesystem::path path = dir / kTurnsFileName;
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode));
        if (!fd) return std::unexpected(errno);
        while (::flock(fd.get(), LOCK_EX) != 0)
            if (errno != EINTR) return std::unexpected(errno);
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) != 0) return std::unexpected(errno);
        if (::lstat(path.c_str(), &named) != 0) {
            if (errno != ENOENT) return std::unexpected(errno);
        } else if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return fd;
        }
    }
}

std::string lock_error(const std::filesystem::path& dir, int error) {
    errno = error;
    return errno_text("cannot lock", dir);
}

// The token of the server.json at `file`, or nothing when it is missing or not
// one of ours.
std::optional<std::string> token_in(const std::filesystem::path& file) {
    const auto text = read_foreign_file_prefix(file, kMaxInfoBytes);
    if (!text) return std::nullopt;
    const auto info = nlohmann::json::parse(*text, nullptr, false);
    if (!info.is_object() || !info.contains("token") || !info["token"].is_string()) return std::nullopt;
    return info["token"].get<std::string>();
}

}  // namespace

std::expected<std::filesystem::path, std::string> server_info_dir(const Environment& env) {
    if (auto runtime = env.get("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/')
        return std::filesystem::path(*runtime) / kAppIdentifier;
    return resolve_app_data_dir(env);
}

std::expected<std::filesystem::path, std::string> write_server_info(
    const std::filesystem::path& dir, std::string_view url, std::string_view token) {
    if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());

    nlohmann::ordered_json info;
    info["url"] = url;
    info["token"] = token;
    const std::string text = info.dump() + "\n";

    const std::filesystem::path target = dir / kServerInfoFileName;
    auto folder_lock = lock_folder(dir);
    if (!folder_lock) return std::unexpected(lock_error(dir, folder_lock.error()));
    // mkstemp creates the file 0600 and exclusively, so no wider window exists.
    std::string temp = (dir / ".server.json.XXXXXX").string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("cannot create a file in", dir));
    const bool written = ::fchmod(fd, kFileMode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    const int write_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        errno = write_errno;
        return std::unexpected(errno_text("cannot write", target));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        auto error = errno_text("cannot put in place", target);
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    return target;
}

std::expected<void, std::string> remove_server_info(const std::filesystem::path& file, std::string_view token) {
    auto folder_lock = lock_folder(file.parent_path());
    if (!folder_lock && folder_lock.error() == ENOENT) return {};
    if (!folder_lock) return std::unexpected(lock_error(file.parent_path(), folder_lock.error()));
    const auto written = token_in(file);
    if (written && !constant_time_equals(*written, token)) return {};  // another program's, which removes both
    if (written && ::unlink(file.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(errno_text("cannot remove", file));
    // A writer waiting on this lock file then finds it gone and takes a new one.
    (void)::unlink((file.parent_path() / kTurnsFileName).c_str());
    return {};
}

}  // namespace ledgerlark::platform::server
