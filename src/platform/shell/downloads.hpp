#pragma once
// Where a download a page starts is saved: the XDG download folder, under the
// name the page suggested, never over an existing file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ledgerlark::platform::shell {

inline constexpr const char* kFallbackDownloadName = "download";

// The user's download folder as the XDG user-dirs file names it (what
// `xdg-user-dir DOWNLOAD` prints), else HOME/Downloads.
std::filesystem::path download_folder(const std::filesystem::path& home);

// The last path component of the suggested name with control characters
// removed; a name that is empty, "." or ".." becomes kFallbackDownloadName. A
// page can thus never make the file land outside the folder.
std::string safe_download_name(std::string_view suggested);

// Creates the folder if needed and claims a new file in it: the safe name, or
// "stem (n).ext" for the first n from 1 whose file does not exist. The file is
// created empty (exclusively, so two downloads never get the same path).
std::expected<std::filesystem::path, std::string> reserve_download_path(const std::filesystem::path& folder,
                                                                        std::string_view suggested);

}  // namespace ledgerlark::platform::shell
