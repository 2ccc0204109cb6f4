#pragma once
// A temporary data directory for database tests, removed afterwards, and small
// helpers that read the database with plain SQL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/init.hpp"
#include "db/pool.hpp"

namespace ledgerlark::db::testing {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ll-db-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline int64_t count(const DbPool& pool, const std::string& sql) {
    auto r = pool.fetch_optional(sql, [](const Statement& s) { return s.integer(0); });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
}

inline std::string text(const DbPool& pool, const std::string& sql) {
    auto r = pool.fetch_optional(sql, [](const Statement& s) { return s.text(0); });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r && *r ? **r : std::string("<no row>");
}

inline void exec(const DbPool& pool, const std::string& sql) {
    auto c = pool.acquire();
    ASSERT_TRUE(c.has_value()) << c.error().message;
    auto r = (*c)->execute_script(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message << "\n" << sql;
}

// A fresh database in a new directory below `root`.
inline DbPool fresh(const std::filesystem::path& root, PoolOptions options = {}) {
    auto pool = init_database(root / "com.ledgerlark.app", options);
    if (!pool) throw std::runtime_error(pool.error().message);
    return std::move(*pool);
}

}  // namespace ledgerlark::db::testing
