#pragma once
// Reading files that belong to other programs (the coding tools' logins, settings
// and logs). Such files are only read: opened read-only and non-blocking so that a
// FIFO or device under a known name never hangs the reader, accepted only when
// they are regular files, and read with read(2), never mapped (a file truncated
// under a mapping kills the process).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace ledgerlark::platform {

// Large enough for any settings or login file; a bound so that a huge file under
// a known name cannot exhaust memory.
inline constexpr std::size_t kForeignFileMaxBytes = 64u * 1024u * 1024u;

// The whole file as bytes. Symbolic links to the file are followed. The error
// text names the cause ("not a regular file", the errno text, ...) and is meant
// for a DEBUG line.
std::expected<std::string, std::string> read_foreign_file(const std::filesystem::path& path,
                                                          std::size_t max_bytes = kForeignFileMaxBytes);

// At most the first `count` bytes, under the same rules (for file headers).
std::expected<std::string, std::string> read_foreign_file_prefix(const std::filesystem::path& path, std::size_t count);

}  // namespace ledgerlark::platform
