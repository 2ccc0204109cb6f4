#pragma once
// A thin RAII layer over the SQLite C API: one Connection owns one sqlite3 handle
// and a cache of prepared statements; a Statement binds values by position and
// steps through rows. Values are always bound, never spliced into SQL text.
//
// A Connection is used by one thread at a time (the pool hands it out that way).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ledgerlark::platform::sqlite {

// A failure of SQLite or of the pool. `message` is the text callers show or log.
struct DbError {
    int code = 0;  // SQLite's extended result code; 0 for pool-level failures
    std::string message;
};

template <class T>
using DbResult = std::expected<T, DbError>;

enum class OpenMode {
    read_write_create,  // the application's own database
    read_only,          // another program's file: "file:...?mode=ro"
    read_only_immutable // another program's file that must not grow -wal/-shm files
};

// The SQLite URI for opening `path` in one of the read-only modes.
std::string readonly_uri(const std::filesystem::path& path, bool immutable);

class Connection;

// A prepared statement. Cached statements go back to their connection's cache
// (reset, bindings cleared) when this object ends.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    DbResult<void> bind_null(int index);
    DbResult<void> bind(int index, std::string_view text);
    DbResult<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    DbResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    DbResult<void> bind(int index, double value);
    DbResult<void> bind(int index, int64_t value);
    DbResult<void> bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    DbResult<void> bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
    DbResult<void> bind(int index, std::nullopt_t) { return bind_null(index); }
    template <class T>
    DbResult<void> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }

    // Binds the arguments to parameters 1, 2, ... in order.
    template <class... Args>
    DbResult<void> bind_all(const Args&... args) {
        DbResult<void> r;
        int index = 0;
        ((r = r ? bind(++index, args) : r), ...);
        return r;
    }

    // true: a row is ready; false: the statement is done.
    DbResult<bool> step();
    // Steps until done; for statements that return no rows of interest.
    DbResult<void> run();

    int column_count() const;
    bool is_null(int col) const;
    int64_t integer(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    std::optional<int64_t> optional_integer(int col) const;
    std::optional<double> optional_real(int col) const;
    std::optional<std::string> optional_text(int col) const;

private:
    friend class Connection;
    Statement(Connection* owner, sqlite3_stmt* stmt, std::string cache_key);
    DbError error() const;

    Connection* owner_;
    sqlite3_stmt* stmt_;
    std::string cache_key_;  // empty: not cached, finalized at the end
};

class Connection {
public:
    static constexpr std::size_t kDefaultStatementCache = 100;

    // Opens (and for read_write_create creates) the file. A plain path is used for
    // read_write_create; the read-only modes go through a file: URI.
    static DbResult<std::unique_ptr<Connection>> open(const std::filesystem::path& path, OpenMode mode,
                                                      std::size_t statement_cache = kDefaultStatementCache);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A statement from the cache (prepared on first use); the cache keeps the most
    // recently used ones up to its capacity.
    DbResult<Statement> prepare(std::string_view sql);
    // A statement that is not cached (one-off SQL such as schema scripts).
    DbResult<Statement> prepare_uncached(std::string_view sql);

    // Runs every statement of a text, one after another; the first failure ends it.
    DbResult<void> execute_script(std::string_view sql);

    // Binds the arguments and runs the statement to completion.
    template <class... Args>
    DbResult<void> execute(std::string_view sql, const Args&... args) {
        auto st = prepare(sql);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind_all(args...); !b) return b;
        return st->run();
    }

    // The first row mapped through `map(const Statement&)`, or nothing.
    template <class Map, class... Args>
    auto fetch_optional(std::string_view sql, Map&& map, const Args&... args)
        -> DbResult<std::optional<std::invoke_result_t<Map, const Statement&>>> {
        auto st = prepare(sql);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::nullopt;
        return map(static_cast<const Statement&>(*st));
    }

    // Every row mapped through `map(const Statement&)`.
    template <class Map, class... Args>
    auto fetch_all(std::string_view sql, Map&& map, const Args&... args)
        -> DbResult<std::vector<std::invoke_result_t<Map, const Statement&>>> {
        std::vector<std::invoke_result_t<Map, const Statement&>> out;
        auto st = prepare(sql);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
        for (;;) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            out.push_back(map(static_cast<const Statement&>(*st)));
        }
        return out;
    }

    // True while an explicit transaction is open.
    bool in_transaction() const;
    int64_t changes() const;
    int64_t last_insert_rowid() const;
    DbResult<void> set_busy_timeout(int milliseconds);
    sqlite3* handle() const { return db_; }
    DbError last_error() const;

private:
    friend class Statement;
    explicit Connection(sqlite3* db, std::size_t cache_capacity);
    void give_back(std::string key, sqlite3_stmt* stmt);

    sqlite3* db_;
    std::size_t cache_capacity_;
    // Most recently returned first.
    std::list<std::pair<std::string, sqlite3_stmt*>> lru_;
    std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> index_;
};

}  // namespace ledgerlark::platform::sqlite
