#include "local_usage/record_cache.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include <xxhash.h>
// XXH3 through the library's run-time choice of AVX-512, AVX2 or SSE2 (its plain
// entry points are built for SSE2 alone), so that checking a load costs little.
#include <xxh_x86dispatch.h>

#include "local_usage/lookback.hpp"
#include "platform/core/data_dir.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

// "LLRC", then the format version; bump the version whenever a record's meaning
// or layout changes, so that an old file is rebuilt rather than misread. Every
// field is a multiple of 8 bytes long, so that the records lie aligned in the
// loaded file. The last 8 bytes are the XXH3-64 of all before them: a flipped
// bit in a record would otherwise count as a figure.
constexpr char kMagic[4] = {'L', 'L', 'R', 'C'};
constexpr uint32_t kFormatVersion = 5;
using Checksum = XXH64_hash_t;
// Magic and version, context, model names, file count, listing count, checksum.
constexpr size_t kSmallestFile = 8 + 8 + 8 + 8 + 8 + sizeof(Checksum);
constexpr std::string_view kClaudeCacheFile = "lookback_claude_code.cache";
constexpr std::string_view kCodexCacheFile = "lookback_codex.cache";
constexpr size_t kWriteChunk = size_t(64) << 10;
constexpr size_t kHugePage = size_t(2) << 20;

size_t padding_of(size_t n) { return (8 - n % 8) % 8; }

// Buffered writes to a descriptor; large blocks go out directly. Everything
// written is hashed, and finish() ends the file with the hash.
class FileWriter {
public:
    explicit FileWriter(int fd) : fd_(fd), hash_(XXH3_createState()) {
        buffer_.reserve(kWriteChunk);
        ok_ = hash_ && XXH3_64bits_reset(hash_.get()) == XXH_OK;
    }
    template <class T>
    void pod(const T& v) {
        bytes(&v, sizeof v);
    }
    void bytes(const void* p, size_t n) {
        if (n >= kWriteChunk) {
            flush();
            write_hashed(p, n);
            return;
        }
        buffer_.append(static_cast<const char*>(p), n);
        if (buffer_.size() >= kWriteChunk) flush();
    }
    // Its length, its bytes, and zeros to the next multiple of 8.
    void text(std::string_view s) {
        static constexpr char kZeros[8] = {};
        pod(uint64_t(s.size()));
        bytes(s.data(), s.size());
        bytes(kZeros, padding_of(s.size()));
    }
    bool finish() {
        flush();
        if (!ok_) return false;
        const Checksum sum = XXH3_64bits_digest(hash_.get());
        write_all(&sum, sizeof sum);
        return ok_;
    }

private:
    void flush() {
        write_hashed(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void write_hashed(const void* p, size_t n) {
        if (ok_ && XXH3_64bits_update(hash_.get(), p, n) != XXH_OK) ok_ = false;
        write_all(p, n);
    }
    void write_all(const void* p, size_t n) {
        const char* c = static_cast<const char*>(p);
        while (ok_ && n > 0) {
            const ssize_t w = ::write(fd_, c, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok_ = false;
                return;
            }
            c += w, n -= size_t(w);
        }
    }

    struct FreeState {
        void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
    };
    int fd_;
    std::unique_ptr<XXH3_state_t, FreeState> hash_;
    std::string buffer_;
    bool ok_ = true;
};

// A new file of this process's own at `tmp`: one left there before (by a process
// that had the same id) is removed first, and whatever else lies there (a FIFO, a
// link) is never opened.
int create_new(const std::string& tmp) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(tmp.c_str(), kFlags, 0600);
    if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) fd = ::open(tmp.c_str(), kFlags, 0600);
    return fd;
}

// rename(2) replaces a file, a link or a FIFO at `to` but not a directory; an
// empty one holds nothing and is removed, anything in a full one is left alone.
bool replace(const std::string& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    return errno == EISDIR && ::rmdir(to.c_str()) == 0 && std::rename(from.c_str(), to.c_str()) == 0;
}

// The file's `size` bytes in memory of this program's own, aligned for the
// records. Once loaded, nothing another program does to the file (truncating it,
// rewriting it in place) reaches the records in use, as it would through a mapping.
// The memory is anonymous, on huge-page boundaries and marked for huge pages: each
// fresh small page costs a fault, and on a virtual machine whose host backs memory
// lazily a 5 MB cache's thousand faults took longer than the rest of a restart.
std::expected<std::shared_ptr<const void>, CacheLoadError> read_whole(int fd, size_t size) {
    const size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
    const size_t reserved = length + kHugePage;  // room to start on a boundary
    void* area = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return std::unexpected(CacheLoadError::unreadable);
    const std::shared_ptr<void> owner(area, [reserved](void* p) { ::munmap(p, reserved); });
    auto* at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(area) + kHugePage - 1) & ~(kHugePage - 1));
    ::madvise(at, length, MADV_HUGEPAGE);  // only a hint: without it, small pages
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::read(fd, at + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(CacheLoadError::unreadable);
        if (n == 0) return std::unexpected(CacheLoadError::damaged);  // cut short since its fstat
        done += size_t(n);
    }
    return std::shared_ptr<const void>(owner, at);
}

// Reads the loaded file front to back.
struct FileReader {
    const char* p;
    size_t left;
    template <class T>
    bool pod(T& v) {
        if (left < sizeof v) return false;
        std::memcpy(&v, p, sizeof v);
        skip(sizeof v);
        return true;
    }
    void skip(size_t n) { p += n, left -= n; }
    // What FileWriter::text wrote, where it lies.
    bool text(std::string_view& s) {
        uint64_t size = 0;
        if (!pod(size) || size > left || padding_of(size) > left - size) return false;
        s = {p, size_t(size)};
        skip(size + padding_of(size));
        return true;
    }
    bool text(std::string& s) {
        std::string_view v;
        if (!text(v)) return false;
        s.assign(v);
        return true;
    }
};

// Names of a folder's entries, each ended by a NUL: none empty, "." or "..", nor
// holding a slash, so that a damaged file cannot lead a walk out of its tree.
bool plain_names(std::string_view names) {
    if (!names.empty() && names.back() != '\0') return false;
    for (size_t at = 0; at < names.size();) {
        const size_t end = names.find('\0', at);
        const auto name = names.substr(at, end - at);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

std::optional<FileKey> file_key(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_key(st);
}

FileRecords RecordCache::Loaded::get(const std::shared_ptr<const void>& owner) const {
    FileRecords f;
    std::memcpy(&f.key, at, sizeof f.key);
    std::memcpy(&f.resume, at + sizeof f.key, sizeof f.resume);
    f.records = {owner, records};
    return f;
}

std::optional<FileRecords> RecordCache::find(const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (const auto it = files_.find(path); it != files_.end()) return it->second;
    if (const auto it = loaded_.find(path); it != loaded_.end()) return it->second.get(file_bytes_);
    return std::nullopt;
}

void RecordCache::put(const std::string& path, FileRecords records) {
    std::lock_guard lock(mutex_);
    loaded_.erase(path);
    files_[path] = std::move(records);
}

size_t RecordCache::keep_only(const std::vector<std::string>& paths) {
    const std::unordered_set<std::string_view> listed(paths.begin(), paths.end());
    std::lock_guard lock(mutex_);
    return std::erase_if(files_, [&](const auto& entry) { return !listed.contains(entry.first); }) +
           std::erase_if(loaded_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

size_t RecordCache::files() const {
    std::lock_guard lock(mutex_);
    return files_.size() + loaded_.size();
}

size_t RecordCache::records() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [path, f] : files_) n += f.records.records.size();
    for (const auto& [path, m] : loaded_) n += m.records.size();
    return n;
}

void RecordCache::clear() {
    {
        std::lock_guard lock(mutex_);
        files_.clear();
        loaded_.clear();
        file_bytes_.reset();
    }
    unpriced_models.restore({});
}

bool RecordCache::save(const std::filesystem::path& file, uint64_t context, const FolderListings& listings) const {
    // The data folder is the program's to create; without it the cache stays in memory.
    std::error_code ec;
    if (!std::filesystem::is_directory(file.parent_path(), ec)) return false;
    // A name of this process's own, so that two programs never write one file.
    const auto tmp = file.string() + ".tmp" + std::to_string(::getpid());
    const int fd = create_new(tmp);
    if (fd < 0) return false;
    FileWriter out(fd);
    {
        std::lock_guard lock(mutex_);
        out.bytes(kMagic, sizeof kMagic);
        out.pod(kFormatVersion);
        out.pod(context);
        const auto names = unpriced_models.all();
        out.pod(uint64_t(names.size()));
        for (const auto& name : names) out.text(name);
        out.pod(uint64_t(files_.size() + loaded_.size()));
        const auto write = [&](std::string_view path, const FileRecords& f) {
            out.text(path);
            out.pod(f.key);
            out.pod(f.resume);
            const auto records = f.records.records;
            out.pod(uint64_t(records.size()));
            out.bytes(records.data(), records.size_bytes());
        };
        for (const auto& [path, f] : files_) write(path, f);
        for (const auto& [path, m] : loaded_) write(path, m.get(file_bytes_));
    }
    listings.with_all([&](const FolderListings::Listings& folders) {
        out.pod(uint64_t(folders.size()));
        for (const auto& [path, l] : folders) {
            out.text(path);
            out.pod(l.key);
            out.text(l.files);
            out.text(l.folders);
        }
    });
    const bool written = out.finish();
    if (::close(fd) != 0 || !written || !replace(tmp, file)) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

std::string_view describe(CacheLoadError error) {
    switch (error) {
        case CacheLoadError::missing: return "missing";
        case CacheLoadError::not_regular: return "not a regular file";
        case CacheLoadError::unreadable: return "could not be opened or read";
        case CacheLoadError::foreign: return "of another version or program";
        case CacheLoadError::damaged: return "damaged";
    }
    return "damaged";
}

std::expected<void, CacheLoadError> RecordCache::load(const std::filesystem::path& file, uint64_t context,
                                                      FolderListings& listings) {
    clear();
    listings.restore({});
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::unexpected(CacheLoadError::missing);
        // ELOOP: a link, ENXIO: a socket.
        return std::unexpected(errno == ELOOP || errno == ENXIO ? CacheLoadError::not_regular
                                                                : CacheLoadError::unreadable);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(CacheLoadError::not_regular);
    }
    if (size_t(st.st_size) < kSmallestFile) {
        ::close(fd);
        return std::unexpected(CacheLoadError::damaged);
    }
    const size_t size = size_t(st.st_size);
    auto read = read_whole(fd, size);
    ::close(fd);
    if (!read) return std::unexpected(read.error());
    const std::shared_ptr<const void> owner = std::move(*read);
    const auto* bytes = static_cast<const char*>(owner.get());
    FileReader in{bytes, size - sizeof(Checksum)};
    uint32_t version = 0;
    uint64_t stored_context = 0, count = 0;
    if (std::memcmp(in.p, kMagic, sizeof kMagic) != 0) return std::unexpected(CacheLoadError::foreign);
    in.skip(sizeof kMagic);
    if (!in.pod(version) || version != kFormatVersion || !in.pod(stored_context) || stored_context != context)
        return std::unexpected(CacheLoadError::foreign);
    const auto damaged = std::unexpected(CacheLoadError::damaged);
    Checksum stored_sum;
    std::memcpy(&stored_sum, bytes + size - sizeof stored_sum, sizeof stored_sum);
    if (XXH3_64bits(bytes, size - sizeof stored_sum) != stored_sum) return damaged;
    // What follows is as this program wrote it; it is still checked as it is
    // read, so that a file made to fit its checksum cannot lead out of bounds.
    if (!in.pod(count)) return damaged;
    std::vector<std::string> models(size_t(std::min<uint64_t>(count, in.left / 8)));
    if (models.size() != count) return damaged;
    for (auto& model : models)
        if (!in.text(model)) return damaged;
    if (!in.pod(count)) return damaged;
    std::unordered_map<std::string_view, Loaded> loaded;
    loaded.reserve(size_t(std::min<uint64_t>(count, in.left / 8)));
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t records = 0;
        std::string_view path;
        FileKey key;
        ResumePoint resume;
        if (!in.text(path)) return damaged;
        const char* at = in.p;
        if (!in.pod(key) || !in.pod(resume) || !in.pod(records) || records > in.left / sizeof(CountedRecord) ||
            resume.records > records || resume.offset > key.size)
            return damaged;
        if (reinterpret_cast<uintptr_t>(in.p) % alignof(CountedRecord) != 0) return damaged;
        loaded[path] = {at, {reinterpret_cast<const CountedRecord*>(in.p), size_t(records)}};
        in.skip(records * sizeof(CountedRecord));
    }
    FolderListings::Listings folders;
    if (!in.pod(count)) return damaged;
    folders.reserve(size_t(std::min<uint64_t>(count, in.left / 8)));
    for (uint64_t i = 0; i < count; ++i) {
        std::string path;
        FolderListings::Listing l;
        if (!in.text(path) || !in.pod(l.key) || !in.text(l.files) || !in.text(l.folders)) return damaged;
        if (!plain_names(l.files) || !plain_names(l.folders)) return damaged;
        folders[std::move(path)] = std::move(l);
    }
    if (in.left != 0) return damaged;
    {
        std::lock_guard lock(mutex_);
        loaded_ = std::move(loaded);
        file_bytes_ = owner;
    }
    unpriced_models.restore(std::move(models));
    listings.restore(std::move(folders));
    return {};
}

const std::optional<std::filesystem::path>& LookbackCache::file_of(const RecordCache& which) const {
    return &which == &claude ? claude_file : codex_file;
}

FolderListings& LookbackCache::folders_of(const RecordCache& which) {
    return &which == &claude ? claude_folders : codex_folders;
}

void LookbackCache::load_once(RecordCache& which, uint64_t context) {
    std::lock_guard lock(io_);
    bool& loaded = &which == &claude ? claude_loaded_ : codex_loaded_;
    if (loaded) return;
    loaded = true;
    const auto& file = file_of(which);
    if (!file) return;
    const auto loaded_file = which.load(*file, context, folders_of(which));
    if (!loaded_file && loaded_file.error() != CacheLoadError::missing)
        log::get(kLogTarget).info("lookback cache {} unreadable ({}); rebuilt by a full read", file->string(),
                                  describe(loaded_file.error()));
}

void LookbackCache::save(const RecordCache& which, uint64_t context) {
    const auto& file = file_of(which);
    if (!file) return;
    std::lock_guard lock(io_);
    if (!which.save(*file, context, folders_of(which))) log::get(kLogTarget).debug("lookback cache {} not written", file->string());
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

void RecordSink::start(const ResumePoint* from) {
    records_.clear();
    resumed_ = from != nullptr;
    before_ = from ? from->records : 0;
    frozen_ = 0;
    resume_ = {};
}

void RecordSink::complete_lines_end(uint64_t offset) {
    resume_.offset = offset;
    resume_.records = before_ + records_.size();
    resume_.state = state();
    frozen_ = records_.size();
}

void RecordSink::withdraw_records() {
    records_.clear();
    before_ = 0;
    frozen_ = 0;
}

void RecordSink::file_kept(size_t index, uint64_t check) {
    resume_.check = check;
    out_[index] = FileRead{std::move(records_), resumed_, before_, resume_};
    records_ = {};
}

FoldedRecords read_records(const std::vector<std::string>& paths, const std::vector<std::optional<FileKey>>& listed_keys,
                           const ReadContext& ctx,
                           RecordCache LookbackCache::*which, uint64_t context, const LineFilter& filter,
                           const RecordSinkFactory& make_sink, std::string_view log_prefix, int64_t cutoff_ms) {
    FoldedRecords out;
    RecordCache* cache = ctx.cache ? &(ctx.cache->*which) : nullptr;
    if (cache) ctx.cache->load_once(*cache, context);
    out.files.resize(paths.size());
    std::vector<std::string> to_read;
    std::vector<size_t> read_index;
    std::vector<std::optional<FileKey>> keys;
    std::vector<std::optional<FileRecords>> grown;  // what was kept of a file that only grew
    for (size_t i = 0; i < paths.size(); ++i) {
        // Taken before the read: a file that changes meanwhile is read again next time.
        const auto key = !cache                  ? std::nullopt
                         : i < listed_keys.size() ? listed_keys[i]
                                                  : file_key(paths[i]);
        auto kept = key ? cache->find(paths[i]) : std::nullopt;
        if (kept && kept->key == *key) {
            out.files[i] = std::move(kept->records);
            ++out.reused;
            continue;
        }
        const bool grew = kept && kept->key.device == key->device && kept->key.inode == key->inode &&
                          key->size > kept->key.size && kept->resume.offset > 0 && kept->resume.offset <= key->size;
        to_read.push_back(paths[i]);
        read_index.push_back(i);
        keys.push_back(key);
        grown.push_back(grew ? std::move(kept) : std::nullopt);
    }
    std::vector<const ResumePoint*> resume(to_read.size());
    for (size_t j = 0; j < to_read.size(); ++j)
        if (grown[j]) resume[j] = &grown[j]->resume;
    FileReads read(to_read.size());
    out.report = scan_files(
        to_read, ctx.threads, filter,
        [&](LineParser& parser) -> std::unique_ptr<FileSink> { return make_sink(parser, read); }, log_prefix, resume);
    for (size_t j = 0; j < to_read.size(); ++j) {
        if (!read[j]) continue;  // not opened or not readable: tried again next time
        auto records = std::make_shared<std::vector<CountedRecord>>();
        if (read[j]->resumed) {
            ++out.resumed;
            const auto before = grown[j]->records.records.first(size_t(read[j]->kept));
            records->reserve(before.size() + read[j]->records.size());
            records->assign(before.begin(), before.end());
            records->insert(records->end(), read[j]->records.begin(), read[j]->records.end());
        } else {
            *records = std::move(read[j]->records);
        }
        RecordSpan span{records, *records};
        if (cache && keys[j]) cache->put(to_read[j], {*keys[j], read[j]->resume, span});
        out.files[read_index[j]] = std::move(span);
    }
    if (cache) {
        out.dropped = cache->keep_only(paths);
        const bool folders_changed = ctx.cache->folders_of(*cache).take_changed();
        if (out.report.files_opened > 0 || out.dropped > 0 || folders_changed) ctx.cache->save(*cache, context);
    }
    fold_records(out.files, cutoff_ms, out.table, out.anonymous);
    return out;
}

void fold_records(const std::vector<RecordSpan>& files, int64_t cutoff_ms, ResponseTable& table,
                  TokenTotals& anonymous) {
    size_t identified = 0;
    for (const auto& f : files)
        for (const auto& r : f.records)
            identified += r.time_ms >= cutoff_ms && !(r.use.digest == ResponseDigest{});
    table.reserve(identified);
    for (const auto& f : files) {
        for (const auto& r : f.records) {
            if (r.time_ms < cutoff_ms) continue;
            if (r.use.digest == ResponseDigest{})
                anonymous.add(r.use.tokens);
            else
                table.add(r.use);
        }
    }
}

}  // namespace ledgerlark::local_usage
