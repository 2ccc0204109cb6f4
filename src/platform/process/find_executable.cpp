/*
 * Walks a colon-separated PATH value entry by entry, joins each entry with the program name, and
 * returns the first candidate the check accepts. Both checks use stat, so symbolic links are
 * followed and directories are refused.
 */
#include "platform/process/find_executable.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace ledgerlark::platform::process {

bool is_executable_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // access checks execute permission for the real user and group IDs.
    return ::access(path.c_str(), X_OK) == 0;
}

bool is_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::filesystem::path> find_in_path(std::string_view path_value, std::string_view name,
                                                  const FileCheck& accept) {
    size_t start = 0;
    while (true) {
        const size_t colon = path_value.find(':', start);
        const std::string_view entry =
            path_value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        const std::filesystem::path candidate = std::filesystem::path(entry) / name;
        if (accept(candidate)) return candidate;
        // After the last entry: for "/a:/b" the search tries /a/name, then /b/name, then returns
        // nothing.
        if (colon == std::string_view::npos) return std::nullopt;
        start = colon + 1;
    }
}

}  // namespace ledgerlark::platform::process
