/*
 * Finds the download folder, cleans a page's suggested name, and claims a fresh file by exclusive
 * creation, numbering the name until one is free.
 */
#include "platform/shell/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>

namespace ledgerlark::platform::shell {
namespace {

constexpr int kMaxNumberedNames = 10000;

}  // namespace

std::filesystem::path download_folder(const std::filesystem::path& home) {
    // GLib reads the same user-dirs file as xdg-user-dir; it answers nothing
    // when the folder is not configured, or HOME itself on some set-ups.
    g_reload_user_special_dirs_cache();
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
        std::filesystem::path p(dir);
        // A relative answer, or one equal to HOME, falls through to HOME/Downloads.
        if (p.is_absolute() && p != home) return p;
    }
    return home / "Downloads";
}

std::string safe_download_name(std::string_view suggested) {
    if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name.push_back(c);
    if (name.empty() || name == "." || name == "..") return kFallbackDownloadName;
    return name;
}

std::expected<std::filesystem::path, std::string> reserve_download_path(const std::filesystem::path& folder,
                                                                        std::string_view suggested) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));

    const std::filesystem::path name(safe_download_name(suggested));
    // The number goes before the last suffix: "usage (1).csv".
    const std::string stem = name.stem().string();
    const std::string ext = name.extension().string();
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        const auto candidate = folder / (n == 0 ? name.string() : fmt::format("{} ({}){}", stem, n, ext));
        // O_EXCL makes the existence check and the creation one step; O_NOFOLLOW refuses a
        // symbolic link as the final name. The descriptor is closed at once, leaving an empty file
        // for the caller to fill.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only an existing name moves on to the next number; any other failure, such as a
        // permission error, ends the search.
        if (errno != EEXIST)
            return std::unexpected(fmt::format("cannot create {}: {}", candidate.string(), std::strerror(errno)));
    }
    return std::unexpected(fmt::format("no free file name for {} in {}", name.string(), folder.string()));
}

}  // namespace ledgerlark::platform::shell
