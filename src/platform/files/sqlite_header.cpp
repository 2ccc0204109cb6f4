/*
 * Reads the first 100 bytes of a SQLite file to tell whether it is in WAL mode and lacks a -wal or
 * -shm file beside it. A bad or short header, or a non-WAL file, gives false.
 */
#include "platform/files/sqlite_header.hpp"

#include <sys/stat.h>

#include "platform/files/foreign_file.hpp"

namespace ledgerlark::platform {
namespace {

// The magic is 16 bytes including its final NUL, so the length is given explicitly.
constexpr std::string_view kMagic{"SQLite format 3\0", 16};
constexpr std::size_t kWriteVersionOffset = 18;
constexpr std::size_t kReadVersionOffset = 19;
constexpr char kWalVersion = 2;

bool exists(const std::filesystem::path& p) {
    struct stat st {};
    // lstat counts a dangling symbolic link as present.
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

bool sqlite_needs_immutable_open(const std::filesystem::path& db_file) {
    auto head = read_foreign_file_prefix(db_file, 100);
    // At least 20 bytes are needed so that the offsets 18 and 19 exist.
    if (!head || head->size() < 20 || !head->starts_with(kMagic)) return false;
    bool wal = (*head)[kWriteVersionOffset] == kWalVersion || (*head)[kReadVersionOffset] == kWalVersion;
    if (!wal) return false;
    std::string base = db_file.string();
    return !exists(base + "-wal") || !exists(base + "-shm");
}

}  // namespace ledgerlark::platform
