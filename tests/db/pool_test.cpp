// The connection pool: its limit and order, its waits, the per-connection
// settings, the check before use, idle and lifetime limits, and open
// transactions never going back into the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/db_helpers.hpp"

namespace ledgerlark::db {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

DbPool open_pool(const std::filesystem::path& file, PoolOptions options = {}) {
    auto pool = DbPool::open(file, options);
    if (!pool) throw std::runtime_error(pool.error().message);
    return std::move(*pool);
}

int64_t pragma(Connection& c, const std::string& name) {
    auto r = c.fetch_optional("PRAGMA " + name, [](const Statement& s) { return s.integer(0); });
    return r && *r ? **r : -1;
}

TEST(Pool, EveryConnectionHasItsSettings) {
    TempDir tmp;
    auto pool = open_pool(tmp.path() / "data.db");
    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i) {
        auto c = pool.acquire();
        ASSERT_TRUE(c.has_value()) << c.error().message;
        EXPECT_EQ(pragma(**c, "foreign_keys"), 1);
        EXPECT_EQ(pragma(**c, "secure_delete"), 1);
        EXPECT_EQ(pragma(**c, "busy_timeout"), 5000);
        held.push_back(std::move(*c));
    }
    EXPECT_EQ(pool.open_connections(), 4u);
}

TEST(Pool, FifthCallerWaitsThenTimesOut) {
    TempDir tmp;
    PoolOptions options;
    options.acquire_timeout = 150ms;
    auto pool = open_pool(tmp.path() / "data.db", options);
    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::move(*pool.acquire()));
    auto fifth = pool.acquire();
    ASSERT_FALSE(fifth.has_value());
    EXPECT_EQ(fifth.error().message, kPoolTimeoutMessage);

    // A connection handed back reaches the waiter.
    std::thread giver([&] {
        std::this_thread::sleep_for(50ms);
        held.pop_back();
    });
    auto late = pool.acquire();
    giver.join();
    EXPECT_TRUE(late.has_value());
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
    TempDir tmp;
    PoolOptions options;
    options.max_connections = 1;
    auto pool = open_pool(tmp.path() / "data.db", options);
    auto only = pool.acquire();
    ASSERT_TRUE(only.has_value());

    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            auto c = pool.acquire();
            ASSERT_TRUE(c.has_value());
            std::lock_guard lock(m);
            order.push_back(i);
        });
        // Each waiter is in line before the next one starts.
        std::this_thread::sleep_for(30ms);
    }
    only = std::unexpected(DbError{});  // hand the connection back
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Pool, OpenTransactionNeverGoesBack) {
    TempDir tmp;
    PoolOptions options;
    options.max_connections = 1;
    auto pool = open_pool(tmp.path() / "data.db", options);
    ASSERT_TRUE(pool.execute("CREATE TABLE t (v INTEGER)").has_value());
    {
        auto c = pool.acquire();
        ASSERT_TRUE((*c)->execute_script("BEGIN; INSERT INTO t VALUES (1);").has_value());
    }  // returned with the transaction open
    auto c = pool.acquire();
    ASSERT_TRUE(c.has_value());
    EXPECT_FALSE((*c)->in_transaction());
    EXPECT_EQ(pragma(**c, "foreign_keys"), 1);
    auto n = (*c)->fetch_optional("SELECT COUNT(*) FROM t", [](const Statement& s) { return s.integer(0); });
    EXPECT_EQ(**n, 0);
}

TEST(Pool, TransactionCommitsOrRollsBack) {
    TempDir tmp;
    auto pool = open_pool(tmp.path() / "data.db");
    ASSERT_TRUE(pool.execute("CREATE TABLE t (v INTEGER)").has_value());
    {
        auto tx = pool.begin();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES (?)", int64_t{1}).has_value());
    }
    {
        auto tx = pool.begin();
        ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES (?)", int64_t{2}).has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
    EXPECT_EQ(test::count(pool, "SELECT group_concat(v) FROM t"), 2);
}

TEST(Pool, CheckBeforeUseReadsTheFile) {
    TempDir tmp;
    const auto file = tmp.path() / "data.db";
    auto pool = open_pool(file);
    ASSERT_TRUE(pool.execute("CREATE TABLE t (v TEXT)").has_value());
    // The file is overwritten in place while an idle connection holds it open.
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0);
        f << std::string(100, 'z');
    }
    auto c = pool.acquire();
    ASSERT_FALSE(c.has_value());
    EXPECT_NE(c.error().message.find("file is not a database"), std::string::npos) << c.error().message;
    EXPECT_EQ(pool.open_connections(), 0u);
}

TEST(Pool, IdleAndAgedConnectionsAreClosed) {
    TempDir tmp;
    platform::ManualClock clock;
    PoolOptions options;
    options.max_connections = 1;
    options.clock = &clock;
    auto pool = open_pool(tmp.path() / "data.db", options);

    // A temporary table lives only as long as its connection.
    auto mark = [&] { ASSERT_TRUE(pool.execute("CREATE TEMP TABLE mark (v)").has_value()); };
    auto same_connection = [&] {
        return test::count(pool, "SELECT COUNT(*) FROM temp.sqlite_schema WHERE name = 'mark'") == 1;
    };

    mark();
    clock.advance(599s);
    EXPECT_TRUE(same_connection());
    clock.advance(600s);
    pool.reap();
    EXPECT_EQ(pool.open_connections(), 0u);
    EXPECT_FALSE(same_connection());

    // Used every few minutes, a connection still ends after 1800 s.
    mark();
    for (int i = 0; i < 6; ++i) {
        clock.advance(290s);
        EXPECT_TRUE(same_connection()) << i;
    }
    clock.advance(100s);
    EXPECT_FALSE(same_connection());
}

TEST(Pool, StatementsAreCachedAndBound) {
    TempDir tmp;
    auto pool = open_pool(tmp.path() / "data.db");
    ASSERT_TRUE(pool.execute("CREATE TABLE t (a TEXT, b REAL, c INTEGER)").has_value());
    const std::string tricky = "x'); DROP TABLE t; --";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.execute("INSERT INTO t VALUES (?, ?, ?)", tricky, std::optional<double>{}, int64_t{i})
                        .has_value());
    }
    auto rows = pool.fetch_all("SELECT a, b, c FROM t ORDER BY c", [](const Statement& s) {
        return std::tuple(s.text(0), s.optional_real(1), s.integer(2));
    });
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ(std::get<0>((*rows)[2]), tricky);
    EXPECT_EQ(std::get<1>((*rows)[2]), std::nullopt);
    auto bad = pool.execute("INSERT INTO nowhere VALUES (1)");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message.find("no such table: nowhere"), std::string::npos);
}

TEST(Pool, ConcurrentWritersAllLand) {
    TempDir tmp;
    auto pool = open_pool(tmp.path() / "data.db");
    ASSERT_TRUE(pool.execute("CREATE TABLE t (v INTEGER)").has_value());
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (!pool.execute("INSERT INTO t VALUES (?)", int64_t{i})) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(test::count(pool, "SELECT COUNT(*) FROM t"), 200);
    EXPECT_LE(pool.open_connections(), 4u);
}

TEST(ReadOnlyOpen, ReadsWithoutWritingBesideTheFile) {
    TempDir tmp;
    const auto dir = tmp.path() / "odd ?#% name";
    std::filesystem::create_directories(dir);
    const auto file = dir / "state.vscdb";
    {
        auto rw = Connection::open(file, OpenMode::read_write_create);
        ASSERT_TRUE(rw.has_value());
        ASSERT_TRUE((*rw)->execute_script("PRAGMA journal_mode = WAL; CREATE TABLE kv (k TEXT, v TEXT);"
                                          "INSERT INTO kv VALUES ('a', 'b');")
                        .has_value());
    }
    ASSERT_FALSE(std::filesystem::exists(file.string() + "-wal"));

    // Immutable first: a plain read-only open of a WAL file may create -shm.
    for (auto mode : {OpenMode::read_only_immutable, OpenMode::read_only}) {
        auto ro = Connection::open(file, mode);
        ASSERT_TRUE(ro.has_value()) << ro.error().message;
        auto v = (*ro)->fetch_optional("SELECT v FROM kv WHERE k = ?", [](const Statement& s) { return s.text(0); },
                                       "a");
        ASSERT_TRUE(v.has_value()) << v.error().message;
        EXPECT_EQ(**v, "b");
        if (mode == OpenMode::read_only_immutable) {
            EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
            EXPECT_FALSE(std::filesystem::exists(file.string() + "-shm"));
        }
        auto w = (*ro)->execute("INSERT INTO kv VALUES ('c', 'd')");
        EXPECT_FALSE(w.has_value());
    }
    auto missing = Connection::open(dir / "absent.db", OpenMode::read_only);
    EXPECT_FALSE(missing.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));
}

}  // namespace
}  // namespace ledgerlark::db
