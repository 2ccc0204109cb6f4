#include "local_usage/record_cache.hpp"

#include "local_usage/lookback.hpp"
#include "platform/core/data_dir.hpp"
#include "platform/core/log.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <unordered_set>

namespace ledgerlark::local_usage {
namespace {

// "LLRC", then the format version; bump the version whenever a record's meaning
// or layout changes, so that an old file is rebuilt rather than misread.
constexpr char kMagic[4] = {'L', 'L', 'R', 'C'};
constexpr uint32_t kFormatVersion = 1;
constexpr std::string_view kClaudeCacheFile = "lookback_claude_code.cache";
constexpr std::string_view kCodexCacheFile = "lookback_codex.cache";

template <class T>
void put_pod(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T>
bool get_pod(std::string_view& in, T& v) {
    if (in.size() < sizeof v) return false;
    std::memcpy(&v, in.data(), sizeof v);
    in.remove_prefix(sizeof v);
    return true;
}

}  // namespace

std::optional<FileKey> file_key(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileKey{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                   int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<std::vector<CountedRecord>> RecordCache::find(const std::string& path, const FileKey& key) const {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end() || !(it->second.key == key)) return std::nullopt;
    return it->second.records;
}

void RecordCache::put(const std::string& path, FileRecords records) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(records);
}

size_t RecordCache::keep_only(const std::vector<std::string>& paths) {
    const std::unordered_set<std::string_view> listed(paths.begin(), paths.end());
    std::lock_guard lock(mutex_);
    return std::erase_if(files_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

size_t RecordCache::files() const {
    std::lock_guard lock(mutex_);
    return files_.size();
}

size_t RecordCache::records() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [path, f] : files_) n += f.records.size();
    return n;
}

void RecordCache::clear() {
    std::lock_guard lock(mutex_);
    files_.clear();
}

bool RecordCache::save(const std::filesystem::path& file) const {
    std::string out;
    {
        std::lock_guard lock(mutex_);
        out.append(kMagic, sizeof kMagic);
        put_pod(out, kFormatVersion);
        put_pod(out, uint64_t(files_.size()));
        for (const auto& [path, f] : files_) {
            put_pod(out, uint64_t(path.size()));
            out += path;
            put_pod(out, f.key);
            put_pod(out, uint64_t(f.records.size()));
            for (const auto& r : f.records) {
                put_pod(out, r.use.digest.hi), put_pod(out, r.use.digest.lo);
                put_pod(out, r.use.tokens.input), put_pod(out, r.use.tokens.output);
                put_pod(out, r.use.cached), put_pod(out, r.use.price), put_pod(out, r.time_ms);
            }
        }
    }
    // The data folder is the program's to create; without it the cache stays in memory.
    std::error_code ec;
    if (!std::filesystem::is_directory(file.parent_path(), ec)) return false;
    const auto tmp = file.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f.write(out.data(), std::streamsize(out.size()))) return false;
    }
    return std::rename(tmp.c_str(), file.c_str()) == 0;
}

bool RecordCache::load(const std::filesystem::path& file) {
    clear();
    std::ifstream f(file, std::ios::binary);
    if (!f) return false;
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string_view in = text;
    std::unordered_map<std::string, FileRecords> files;
    uint32_t version = 0;
    uint64_t count = 0;
    if (in.size() < sizeof kMagic || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0) return false;
    in.remove_prefix(sizeof kMagic);
    if (!get_pod(in, version) || version != kFormatVersion || !get_pod(in, count)) return false;
    constexpr size_t kRecordBytes = 8 * 5 + 4 + 8;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t path_size = 0, records = 0;
        if (!get_pod(in, path_size) || path_size > in.size()) return false;
        std::string path(in.substr(0, path_size));
        in.remove_prefix(path_size);
        FileRecords fr;
        if (!get_pod(in, fr.key) || !get_pod(in, records) || records > in.size() / kRecordBytes) return false;
        fr.records.resize(records);
        for (auto& r : fr.records) {
            if (!get_pod(in, r.use.digest.hi) || !get_pod(in, r.use.digest.lo) || !get_pod(in, r.use.tokens.input) ||
                !get_pod(in, r.use.tokens.output) || !get_pod(in, r.use.cached) || !get_pod(in, r.use.price) ||
                !get_pod(in, r.time_ms))
                return false;
        }
        files[std::move(path)] = std::move(fr);
    }
    if (!in.empty()) return false;
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
    return true;
}

void LookbackCache::load_once() {
    std::lock_guard lock(io_);
    if (loaded_) return;
    loaded_ = true;
    for (auto [file, cache] : {std::pair{&claude_file, &claude}, std::pair{&codex_file, &codex}}) {
        if (!*file) continue;
        std::error_code ec;
        if (!std::filesystem::exists(**file, ec)) continue;
        if (!cache->load(**file))
            log::get(kLogTarget).info("lookback cache {} unreadable; rebuilt by a full read", (*file)->string());
    }
}

void LookbackCache::save(const RecordCache& which) const {
    const auto& file = &which == &claude ? claude_file : codex_file;
    if (!file) return;
    std::lock_guard lock(const_cast<std::mutex&>(io_));
    if (!which.save(*file)) log::get(kLogTarget).debug("lookback cache {} not written", file->string());
}

LookbackCache& shared_lookback_cache(const platform::Environment& env) {
    static LookbackCache* cache = [&] {
        auto* c = new LookbackCache;  // lives as long as the program
        if (auto dir = platform::resolve_app_data_dir(env)) {
            c->claude_file = *dir / kClaudeCacheFile;
            c->codex_file = *dir / kCodexCacheFile;
        }
        return c;
    }();
    return *cache;
}

RecordScan scan_records(const std::vector<std::string>& paths, unsigned threads, const LineFilter& filter,
                        const RecordSinkFactory& make_sink, std::string_view log_prefix, RecordCache* cache) {
    RecordScan result;
    result.files.resize(paths.size());
    std::vector<std::string> to_read;
    std::vector<size_t> read_index;
    std::vector<std::optional<FileKey>> keys;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Taken before the read: a file that changes meanwhile is read again next time.
        auto key = cache ? file_key(paths[i]) : std::nullopt;
        if (key) {
            if (auto kept = cache->find(paths[i], *key)) {
                result.files[i] = std::move(*kept);
                ++result.reused;
                continue;
            }
        }
        to_read.push_back(paths[i]);
        read_index.push_back(i);
        keys.push_back(key);
    }
    std::vector<std::optional<std::vector<CountedRecord>>> read(to_read.size());
    result.report = scan_files(
        to_read, threads, filter, [&](LineParser& parser) -> std::unique_ptr<FileSink> { return make_sink(parser, read); },
        log_prefix);
    for (size_t j = 0; j < to_read.size(); ++j) {
        if (!read[j]) continue;  // not opened or not readable: tried again next time
        if (cache && keys[j]) cache->put(to_read[j], {*keys[j], *read[j]});
        result.files[read_index[j]] = std::move(*read[j]);
    }
    if (cache) result.dropped = cache->keep_only(paths);
    return result;
}

ScanReport read_records(const std::vector<std::string>& paths, const ReadContext& ctx, RecordCache LookbackCache::*which,
                        const LineFilter& filter, const RecordSinkFactory& make_sink, std::string_view log_prefix,
                        int64_t cutoff_ms, ResponseTable& table, TokenTotals& anonymous) {
    RecordCache* cache = ctx.cache ? &(ctx.cache->*which) : nullptr;
    if (cache) ctx.cache->load_once();
    const auto scan = scan_records(paths, ctx.threads, filter, make_sink, log_prefix, cache);
    if (cache && (scan.report.files_opened > 0 || scan.dropped > 0)) ctx.cache->save(*cache);
    fold_records(scan.files, cutoff_ms, table, anonymous);
    return scan.report;
}

void fold_records(const std::vector<std::vector<CountedRecord>>& files, int64_t cutoff_ms, ResponseTable& table,
                  TokenTotals& anonymous) {
    std::vector<ResponseUse> uses;
    for (const auto& records : files) {
        uses.clear();
        for (const auto& r : records) {
            if (r.time_ms < cutoff_ms) continue;
            if (r.use.digest == ResponseDigest{})
                anonymous.add(r.use.tokens);
            else
                uses.push_back(r.use);
        }
        table.merge(uses);
    }
}

}  // namespace ledgerlark::local_usage
