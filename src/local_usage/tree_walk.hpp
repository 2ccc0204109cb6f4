#pragma once
// Walks a folder of another program: the root may be a link, nothing below it is
// followed (a linked folder or file is passed over), unreadable folders are passed
// over with a DEBUG line naming the cause, and only regular files are reported.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ledgerlark::local_usage {

// A file as it was when it was listed or read: device, inode, size and
// modification time.
struct FileKey {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileKey&) const = default;
};
FileKey file_key(const struct stat& st);

// `dirfd` is the open folder holding `name`, valid during the call (for fstatat).
using FileVisitor = std::function<void(int dirfd, std::string_view name, const std::string& path)>;

// Errors while opening the root are returned as text ("" on success); errors
// below it are passed over. With more than one thread, folders are read on that
// many at once and `visit` is called from all of them, in no fixed order.
std::string walk_regular_files(const std::string& root, const FileVisitor& visit, unsigned threads = 1);

}  // namespace ledgerlark::local_usage
