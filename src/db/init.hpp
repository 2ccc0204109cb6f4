#pragma once
// Opening the application database: create the data directory (0700) and
// `data.db` (0600), open the pool, run every schema script, seed the providers
// and the price list.
#include <filesystem>

#include "db/pool.hpp"

namespace ledgerlark::db {

inline constexpr std::string_view kDatabaseFileName = "data.db";

// The first database error met, or the ready pool. `options` are the pool's
// settings; only tests change them.
DbResult<DbPool> init_database(const std::filesystem::path& data_dir, PoolOptions options = {});

}  // namespace ledgerlark::db
