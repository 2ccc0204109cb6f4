#include "local_usage/opencode_cache.hpp"

#include <algorithm>

namespace ledgerlark::local_usage {

void OpencodeDbState::put(int64_t rowid, const OpencodeUse& use) {
    erase(use.id);
    by_row[rowid] = use;
    row_of[use.id] = rowid;
}

void OpencodeDbState::erase(const ResponseDigest& id) {
    const auto it = row_of.find(id);
    if (it == row_of.end()) return;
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
