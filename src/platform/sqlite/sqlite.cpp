#include "platform/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace ledgerlark::platform::sqlite {

namespace {

DbError error_of(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    if (code == SQLITE_OK) code = rc;
    return DbError{code, fmt::format("{} (code {})", msg ? msg : sqlite3_errstr(rc), code)};
}

// Characters that may stand as they are in the path of a file: URI.
bool uri_safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string readonly_uri(const std::filesystem::path& path, bool immutable) {
    std::string uri = "file:";
    for (unsigned char c : path.string()) {
        if (uri_safe(c)) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
    return uri;
}

// ---- Statement ----

Statement::Statement(Connection* owner, sqlite3_stmt* stmt, std::string cache_key)
    : owner_(owner), stmt_(stmt), cache_key_(std::move(cache_key)) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_), stmt_(other.stmt_), cache_key_(std::move(other.cache_key_)) {
    other.stmt_ = nullptr;
}

Statement::~Statement() {
    if (!stmt_) return;
    if (cache_key_.empty()) {
        sqlite3_finalize(stmt_);
    } else {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        owner_->give_back(std::move(cache_key_), stmt_);
    }
}

DbError Statement::error() const { return owner_->last_error(); }

DbResult<void> Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error());
    return {};
}

DbResult<void> Statement::bind(int index, std::string_view text) {
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return std::unexpected(error());
    return {};
}

DbResult<void> Statement::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
    return {};
}

DbResult<void> Statement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
    return {};
}

DbResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    DbError e = error_of(owner_->handle(), rc);
    sqlite3_reset(stmt_);
    return std::unexpected(std::move(e));
}

DbResult<void> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) return {};
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<int64_t> Statement::optional_integer(int col) const {
    if (is_null(col)) return std::nullopt;
    return integer(col);
}
std::optional<double> Statement::optional_real(int col) const {
    if (is_null(col)) return std::nullopt;
    return real(col);
}
std::optional<std::string> Statement::optional_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}

// ---- Connection ----

Connection::Connection(sqlite3* db, std::size_t cache_capacity) : db_(db), cache_capacity_(cache_capacity) {}

Connection::~Connection() {
    for (auto& [key, stmt] : lru_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

DbResult<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path, OpenMode mode,
                                                       std::size_t statement_cache) {
    sqlite3* db = nullptr;
    int rc;
    if (mode == OpenMode::read_write_create) {
        rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    } else {
        std::string uri = readonly_uri(path, mode == OpenMode::read_only_immutable);
        rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    }
    if (rc != SQLITE_OK) {
        DbError e = error_of(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Connection>(new Connection(db, statement_cache));
}

DbError Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

DbResult<Statement> Connection::prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = index_.find(key); it != index_.end()) {
        sqlite3_stmt* stmt = it->second->second;
        lru_.erase(it->second);
        index_.erase(it);
        return Statement(this, stmt, std::move(key));
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    if (!stmt) return std::unexpected(DbError{SQLITE_MISUSE, "empty SQL statement"});
    if (cache_capacity_ == 0) return Statement(this, stmt, {});
    return Statement(this, stmt, std::move(key));
}

DbResult<Statement> Connection::prepare_uncached(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    if (!stmt) return std::unexpected(DbError{SQLITE_MISUSE, "empty SQL statement"});
    return Statement(this, stmt, {});
}

void Connection::give_back(std::string key, sqlite3_stmt* stmt) {
    if (index_.contains(key)) {  // the same SQL was in use twice at once
        sqlite3_finalize(stmt);
        return;
    }
    lru_.emplace_front(key, stmt);
    index_.emplace(std::move(key), lru_.begin());
    while (lru_.size() > cache_capacity_) {
        auto& [old_key, old_stmt] = lru_.back();
        sqlite3_finalize(old_stmt);
        index_.erase(old_key);
        lru_.pop_back();
    }
}

DbResult<void> Connection::execute_script(std::string_view sql) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
        if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
        p = tail;
        if (!stmt) continue;  // white space or a comment
        Statement st(this, stmt, {});
        if (auto r = st.run(); !r) return r;
    }
    return {};
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

DbResult<void> Connection::set_busy_timeout(int milliseconds) {
    int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

}  // namespace ledgerlark::platform::sqlite
