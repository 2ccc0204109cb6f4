#include "local_usage/opencode_cache.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace ledgerlark::local_usage {

void OpencodeDbState::put(int64_t rowid, const OpencodeUse& use) {
    erase(use.id);
    by_row[rowid] = use;
    row_of[use.id] = rowid;
}

void OpencodeDbState::erase(const ResponseDigest& id) {
    if (const auto it = row_of.find(id); it != row_of.end()) erase_at(id, it->second);
}

void OpencodeDbState::erase_at(const ResponseDigest& id, int64_t rowid) {
    const auto it = row_of.find(id);
    if (it == row_of.end() || it->second != rowid) return;
    by_row.erase(it->second);
    row_of.erase(it);
}

void OpencodeDbState::drop_before(int64_t new_cutoff) {
    for (auto it = by_row.begin(); it != by_row.end();) {
        if (it->second.created_ms >= new_cutoff) {
            ++it;
            continue;
        }
        row_of.erase(it->second.id);
        it = by_row.erase(it);
    }
    cutoff = new_cutoff;
}

namespace {

DbStamp::File stamp_of(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), time_ns(st.st_mtim), time_ns(st.st_ctim)};
}

}  // namespace

std::optional<DbStamp> db_stamp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    DbStamp stamp;
    stamp.db = stamp_of(st);
    if (::stat((path + "-wal").c_str(), &st) == 0) {
        stamp.wal = stamp_of(st);
        // A reader running as root changes the -wal file's owner to the
        // database's when it opens it, which moves its change time.
        stamp.wal.ctime_ns = 0;
    }
    return stamp;
}

bool DbStamp::settled_at(int64_t taken_ns) const {
    const int64_t before = taken_ns - FolderListings::kTrustAfterNs;
    return db.mtime_ns < before && db.ctime_ns < before && wal.mtime_ns < before && wal.ctime_ns < before;
}

int64_t OpencodeCache::now_ns() const { return FolderListings::now_ns(now_ns_); }

std::optional<OpencodeDbState> OpencodeCache::take(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto node = dbs_.extract(path);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

void OpencodeCache::put(const std::string& path, OpencodeDbState state) {
    std::lock_guard lock(mutex_);
    dbs_[path] = std::move(state);
}

size_t OpencodeCache::messages() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [path, s] : dbs_) n += s.by_row.size();
    return n;
}

void OpencodeCache::keep_only(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    std::erase_if(dbs_, [&](const auto& e) { return std::find(paths.begin(), paths.end(), e.first) == paths.end(); });
}

}  // namespace ledgerlark::local_usage
