#pragma once
// Walks a folder of another program: the root may be a link, nothing below it is
// followed (a linked folder or file is passed over), unreadable folders are passed
// over with a DEBUG line naming the cause, and only regular files are reported.
#include <functional>
#include <string>
#include <string_view>

namespace ledgerlark::local_usage {

// `dirfd` is the open folder holding `name`, valid during the call (for fstatat).
using FileVisitor = std::function<void(int dirfd, std::string_view name, const std::string& path)>;

// Errors while opening the root are returned as text ("" on success); errors
// below it are passed over.
std::string walk_regular_files(const std::string& root, const FileVisitor& visit);

}  // namespace ledgerlark::local_usage
