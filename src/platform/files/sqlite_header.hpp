#pragma once
// Deciding how another program's SQLite file may be opened without leaving
// anything beside it. A read-only connection to a WAL-mode database creates the
// -wal and -shm files when they are missing; opening it as immutable does not.
#include <filesystem>

namespace ledgerlark::platform {

// True when the file's header says WAL mode (format versions 2) and its -wal or
// -shm file is missing: then only an immutable open leaves the folder unchanged.
// The header is read with read_foreign_file's rules; an unreadable header gives
// false (the plain read-only open then reports the failure).
bool sqlite_needs_immutable_open(const std::filesystem::path& db_file);

}  // namespace ledgerlark::platform
