#include "db/init.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "db/schema.hpp"
#include "db/seed.hpp"
#include "platform/core/data_dir.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::db {

namespace {

constexpr std::string_view kLogTarget = "ledgerlark_lib::db";
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// The application's own directory is narrowed to the user when an earlier run,
// another tool or the user made it wider; a link or another user's directory is
// left for the open of the file to deal with.
void narrow_private_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) != kDirMode && st.st_uid == ::geteuid()) {
        if (::fchmod(fd, kDirMode) == 0)
            log::get(kLogTarget).info("Data directory narrowed to 0700: {}", dir.string());
    }
    ::close(fd);
}

// The file is created private before SQLite opens it (SQLite would use 0644, and
// its journal copies the file's mode); an existing file is tightened.
void prepare_private_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kFileMode);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != kFileMode &&
        st.st_uid == ::geteuid()) {
        (void)::fchmod(fd, kFileMode);
    }
    ::close(fd);
}

}  // namespace

DbResult<DbPool> init_database(const std::filesystem::path& data_dir, PoolOptions options) {
    const auto& log = log::get(kLogTarget);
    platform::create_private_dirs(data_dir);
    narrow_private_dir(data_dir);
    const auto file = data_dir / kDatabaseFileName;
    prepare_private_file(file);

    auto pool = DbPool::open(file, options);
    if (!pool) return std::unexpected(pool.error());
    if (auto r = run_schema_scripts(*pool); !r) return std::unexpected(r.error());
    if (auto r = seed_providers(*pool); !r) return std::unexpected(r.error());
    seed_price_matrices(*pool);
    log.debug("Database schema up to date: {}", file.string());
    return std::move(*pool);
}

}  // namespace ledgerlark::db

