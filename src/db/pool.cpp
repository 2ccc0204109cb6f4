#include "db/pool.hpp"

#include <fmt/format.h>

#include <thread>

namespace ledgerlark::db {

namespace {

// Reads the first page of the file, so a replaced, truncated or locked file shows
// up before the connection is used.
constexpr std::string_view kCheckSql = "SELECT count(*) FROM sqlite_schema";
constexpr std::string_view kConnectionPragmas = "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON;";

DbResult<void> check(Connection& conn) {
    auto r = conn.fetch_optional(kCheckSql, [](const Statement& s) { return s.integer(0); });
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

namespace detail {

struct PoolState {
    std::filesystem::path file;
    PoolOptions options;
    const platform::Clock* clock;

    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<Pooled> idle;
    std::size_t live = 0;  // idle + on loan + being opened
    uint64_t next_ticket = 0;
    std::deque<uint64_t> waiters;  // tickets in arrival order

    bool stopping = false;
    std::condition_variable reaper_cv;
    std::thread reaper;

    ~PoolState() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        reaper_cv.notify_all();
        if (reaper.joinable()) reaper.join();
    }

    platform::SteadyTime now() const { return clock->steady_now(); }

    bool expired(const Pooled& p, platform::SteadyTime t) const {
        return t - p.idle_since >= options.idle_timeout || t - p.opened_at >= options.max_lifetime;
    }

    // Removes expired idle connections; the caller closes them outside the lock.
    std::vector<Pooled> take_expired_locked() {
        std::vector<Pooled> out;
        auto t = now();
        for (auto it = idle.begin(); it != idle.end();) {
            if (expired(*it, t)) {
                out.push_back(std::move(*it));
                it = idle.erase(it);
                --live;
            } else {
                ++it;
            }
        }
        if (!out.empty()) cv.notify_all();
        return out;
    }

    DbResult<Pooled> open_connection() {
        auto conn = Connection::open(file, OpenMode::read_write_create, options.statement_cache);
        if (!conn) return std::unexpected(conn.error());
        if (auto r = (*conn)->set_busy_timeout(static_cast<int>(options.busy_timeout.count())); !r)
            return std::unexpected(r.error());
        if (auto r = (*conn)->execute_script(kConnectionPragmas); !r) return std::unexpected(r.error());
        auto t = now();
        return Pooled{std::move(*conn), t, t};
    }

    void release(Pooled item) {
        bool keep = static_cast<bool>(item.conn);
        if (keep && item.conn->in_transaction()) {
            (void)item.conn->execute_script("ROLLBACK");
            keep = !item.conn->in_transaction();
        }
        auto t = now();
        if (keep && t - item.opened_at >= options.max_lifetime) keep = false;
        {
            std::lock_guard lock(mutex);
            if (keep) {
                item.idle_since = t;
                idle.push_back(std::move(item));
            } else {
                --live;
            }
        }
        cv.notify_all();
        // A dropped connection closes here, outside the lock.
    }

    void reap_loop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            reaper_cv.wait_for(lock, options.reap_interval);
            if (stopping) break;
            auto expired_items = take_expired_locked();
            lock.unlock();
            expired_items.clear();
            lock.lock();
        }
    }
};

}  // namespace detail

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolState> state, detail::Pooled item)
    : state_(std::move(state)), item_(std::move(item)) {}

PooledConnection::~PooledConnection() {
    if (state_ && item_.conn) state_->release(std::move(item_));
}

DbResult<DbPool> DbPool::open(const std::filesystem::path& file, PoolOptions options) {
    auto state = std::make_shared<detail::PoolState>();
    state->file = file;
    state->options = options;
    state->clock = options.clock ? options.clock : &platform::system_clock();
    DbPool pool(state);
    {
        auto first = pool.acquire();
        if (!first) return std::unexpected(first.error());
    }
    state->reaper = std::thread([raw = state.get()] { raw->reap_loop(); });
    return pool;
}

DbResult<PooledConnection> DbPool::acquire() const {
    auto& s = *state_;
    const auto deadline = std::chrono::steady_clock::now() + s.options.acquire_timeout;
    std::unique_lock lock(s.mutex);
    const uint64_t ticket = s.next_ticket++;
    s.waiters.push_back(ticket);
    for (;;) {
        if (s.waiters.front() == ticket) {
            auto expired = s.take_expired_locked();
            if (!expired.empty()) {
                lock.unlock();
                expired.clear();
                lock.lock();
            }
            std::optional<detail::Pooled> item;
            bool open_new = false;
            if (!s.idle.empty()) {
                item = std::move(s.idle.front());
                s.idle.pop_front();
            } else if (s.live < s.options.max_connections) {
                ++s.live;
                open_new = true;
            }
            if (item || open_new) {
                s.waiters.pop_front();
                lock.unlock();
                s.cv.notify_all();
                if (open_new) {
                    auto opened = s.open_connection();
                    if (!opened) {
                        {
                            std::lock_guard relock(s.mutex);
                            --s.live;
                        }
                        s.cv.notify_all();
                        return std::unexpected(opened.error());
                    }
                    item = std::move(*opened);
                }
                if (auto ok = check(*item->conn); !ok) {
                    {
                        std::lock_guard relock(s.mutex);
                        --s.live;
                    }
                    s.cv.notify_all();
                    item.reset();
                    // A fresh connection that fails its check is the file's fault.
                    if (open_new) return std::unexpected(ok.error());
                    // A stale idle one is closed; try again, first in line.
                    lock.lock();
                    s.waiters.push_front(ticket);
                    continue;
                }
                return PooledConnection(state_, std::move(*item));
            }
        }
        if (s.cv.wait_until(lock, deadline) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
            std::erase(s.waiters, ticket);
            lock.unlock();
            s.cv.notify_all();
            return std::unexpected(DbError{0, std::string(kPoolTimeoutMessage)});
        }
    }
}

DbResult<Transaction> DbPool::begin() const {
    auto c = acquire();
    if (!c) return std::unexpected(c.error());
    return Transaction::begin(std::move(*c));
}

const std::filesystem::path& DbPool::file() const { return state_->file; }

void DbPool::reap() const {
    std::vector<detail::Pooled> expired;
    {
        std::lock_guard lock(state_->mutex);
        expired = state_->take_expired_locked();
    }
}

std::size_t DbPool::open_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->live;
}

// ---- Transaction ----

DbResult<Transaction> Transaction::begin(PooledConnection conn) {
    // IMMEDIATE takes the write lock up front, so the busy wait applies to it
    // rather than failing later when a read lock would have to be upgraded.
    if (auto r = conn->execute_script("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
    return Transaction(std::move(conn));
}

Transaction::~Transaction() {
    if (open_) (void)conn_->execute_script("ROLLBACK");
}

DbResult<void> Transaction::commit() {
    auto r = conn_->execute_script("COMMIT");
    if (r) open_ = false;
    return r;
}

}  // namespace ledgerlark::db
