#include "local_usage/cache_leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string_view>

namespace ledgerlark::local_usage {
namespace {

constexpr std::string_view kCachePrefix = "lookback_";
constexpr std::string_view kTemporaryMark = ".cache.tmp";

// The writer's process id in `lookback_<reader>.cache.tmp<pid>`.
std::optional<pid_t> writer_of(std::string_view name) {
    if (!name.starts_with(kCachePrefix)) return std::nullopt;
    const auto mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark <= kCachePrefix.size()) return std::nullopt;
    const auto digits = name.substr(mark + kTemporaryMark.size());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

size_t remove_stale_cache_temporaries(const std::filesystem::path& data_dir, pid_t holder) {
    const int dir_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return 0;
    }
    size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const auto pid = writer_of(entry->d_name);
        if (!pid || *pid == holder) continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        removed += ::unlinkat(dir_fd, entry->d_name, 0) == 0;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace ledgerlark::local_usage
