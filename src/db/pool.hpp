#pragma once
// DbPool: a shared handle on at most `max_connections` read-write connections to
// one SQLite file. Connections are handed out first come, first served; a caller
// waits up to `acquire_timeout` for one. Each is checked before use (a query that
// reads the file), closed when idle too long or past its lifetime, and goes back
// to the pool only with no transaction open.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace ledgerlark::db {

// The store speaks in the SQLite layer's types.
using platform::sqlite::Connection;
using platform::sqlite::DbError;
using platform::sqlite::DbResult;
using platform::sqlite::OpenMode;
using platform::sqlite::Statement;

struct PoolOptions {
    std::size_t max_connections = 4;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
    std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
    std::size_t statement_cache = 100;
    // How often idle and aged connections are looked for between uses.
    std::chrono::milliseconds reap_interval = std::chrono::seconds(60);
    // Measures idle time and lifetime; the real clock unless a test passes one.
    const platform::Clock* clock = nullptr;
};

inline constexpr std::string_view kPoolTimeoutMessage = "Timed out waiting for a database connection";

namespace detail {
struct PoolState;
struct Pooled {
    std::unique_ptr<Connection> conn;
    platform::SteadyTime opened_at;
    platform::SteadyTime idle_since;
};
}  // namespace detail

// A connection on loan from the pool; it goes back when this object ends.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();
    Connection& operator*() const { return *item_.conn; }
    Connection* operator->() const { return item_.conn.get(); }

private:
    friend class DbPool;
    PooledConnection(std::shared_ptr<detail::PoolState> state, detail::Pooled item);
    std::shared_ptr<detail::PoolState> state_;
    detail::Pooled item_;
};

// An explicit transaction on one pooled connection: rolled back when it ends
// without commit().
class Transaction {
public:
    static DbResult<Transaction> begin(PooledConnection conn);
    Transaction(Transaction&& other) noexcept : conn_(std::move(other.conn_)), open_(std::exchange(other.open_, false)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return &*conn_; }
    DbResult<void> commit();

private:
    explicit Transaction(PooledConnection conn) : conn_(std::move(conn)) {}
    PooledConnection conn_;
    bool open_ = true;
};

class DbPool {
public:
    // Opens the pool on `file` (created if missing) and checks one connection at
    // once, so a file that cannot be opened fails here.
    static DbResult<DbPool> open(const std::filesystem::path& file, PoolOptions options = {});

    // A connection, waiting in line for up to the acquire time-out.
    DbResult<PooledConnection> acquire() const;

    // Shorthands that take a connection for one statement.
    template <class... Args>
    DbResult<void> execute(std::string_view sql, const Args&... args) const {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        return (*c)->execute(sql, args...);
    }
    template <class Map, class... Args>
    auto fetch_optional(std::string_view sql, Map&& map, const Args&... args) const
        -> decltype(std::declval<Connection&>().fetch_optional(sql, map, args...)) {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        return (*c)->fetch_optional(sql, map, args...);
    }
    template <class Map, class... Args>
    auto fetch_all(std::string_view sql, Map&& map, const Args&... args) const
        -> decltype(std::declval<Connection&>().fetch_all(sql, map, args...)) {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        return (*c)->fetch_all(sql, map, args...);
    }

    // A transaction on one connection.
    DbResult<Transaction> begin() const;

    const std::filesystem::path& file() const;

    // Closes idle connections past their idle time or lifetime now (also done
    // on a timer and before every hand-out).
    void reap() const;

    // Connections open now (idle and on loan), for diagnostics and tests.
    std::size_t open_connections() const;

private:
    explicit DbPool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::PoolState> state_;
};

}  // namespace ledgerlark::db
