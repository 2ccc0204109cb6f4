#pragma once
// Small helpers for tests of the data store: a fresh database on disk, and plain
// SQL reads and writes that fail the test when the statement fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "db/init.hpp"
#include "db/pool.hpp"
#include "support/temp_dir.hpp"

namespace ledgerlark::test {

inline int64_t count(const db::DbPool& pool, const std::string& sql) {
    auto r = pool.fetch_optional(sql, [](const db::Statement& s) { return s.integer(0); });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
}

inline std::string text(const db::DbPool& pool, const std::string& sql) {
    auto r = pool.fetch_optional(sql, [](const db::Statement& s) { return s.text(0); });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r && *r ? **r : std::string("<no row>");
}

inline void exec(const db::DbPool& pool, const std::string& sql) {
    auto c = pool.acquire();
    ASSERT_TRUE(c.has_value()) << c.error().message;
    auto r = (*c)->execute_script(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message << "\n" << sql;
}

// A fresh database in a new directory below `root`.
inline db::DbPool fresh(const std::filesystem::path& root, db::PoolOptions options = {}) {
    auto pool = db::init_database(root / "com.ledgerlark.app", options);
    if (!pool) throw std::runtime_error(pool.error().message);
    return std::move(*pool);
}

}  // namespace ledgerlark::test
