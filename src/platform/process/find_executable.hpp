#pragma once
// Looking up a program by name in a PATH value.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace ledgerlark::platform::process {

// True when the path names a regular file (symbolic links followed) that the
// user may execute.
bool is_executable_file(const std::filesystem::path& path);

// True when the path names a regular file (symbolic links followed), whatever its
// permissions.
bool is_regular_file(const std::filesystem::path& path);

using FileCheck = std::function<bool(const std::filesystem::path&)>;

// The first entry of a colon-separated PATH value holding a file of that name
// that `accept` takes (by default: an executable file). Empty entries are kept: joined with the name they give the bare
// name, which a later spawn resolves against the current directory.
std::optional<std::filesystem::path> find_in_path(std::string_view path_value, std::string_view name,
                                                  const FileCheck& accept = is_executable_file);

}  // namespace ledgerlark::platform::process
