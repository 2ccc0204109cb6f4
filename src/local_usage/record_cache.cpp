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
constexpr uint32_t kFormatVersion = 6;
// The first word of an appended section ("LLRCSECT").
constexpr uint64_t kSectionMark = 0x5443455343524C4CULL;
using Checksum = XXH64_hash_t;
// Magic and version, context, model names, file count, listing count, checksum.
constexpr size_t kSmallestFile = 8 + 8 + 8 + 8 + 8 + sizeof(Checksum);
constexpr std::string_view kClaudeCacheFile = "lookback_claude_code.cache";
constexpr std::string_view kCodexCacheFile = "lookback_codex.cache";
constexpr size_t kWriteChunk = size_t(64) << 10;
constexpr size_t kHugePage = size_t(2) << 20;

size_t padding_of(size_t n) { return (8 - n % 8) % 8; }

// The fields of the file's layout over a writer's bytes().
template <class Writer>
struct Fields {
    template <class T>
    void pod(const T& v) {
        self().bytes(&v, sizeof v);
    }
    // Its length, its bytes, and zeros to the next multiple of 8.
    void text(std::string_view s) {
        static constexpr char kZeros[8] = {};
        pod(uint64_t(s.size()));
        self().bytes(s.data(), s.size());
        self().bytes(kZeros, padding_of(s.size()));
    }
    void entry(std::string_view path, const FileRecords& f) {
        text(path);
        pod(f.key);
        pod(f.resume);
        const auto records = f.records.records;
        pod(uint64_t(records.size()));
        self().bytes(records.data(), records.size_bytes());
    }
    void listing(std::string_view path, const FolderListings::Listing& l) {
        text(path);
        pod(l.key);
        text(l.files);
        text(l.folders);
    }

private:
    Writer& self() { return static_cast<Writer&>(*this); }
};

// A section, gathered in memory before it is appended whole.
struct BufferWriter : Fields<BufferWriter> {
    std::string out;
    void bytes(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
};

// Buffered writes to a descriptor; large blocks go out directly. Everything
// written is hashed, and finish() ends the file with the hash.
class FileWriter : public Fields<FileWriter> {
public:
    explicit FileWriter(int fd) : fd_(fd), hash_(XXH3_createState()) {
        buffer_.reserve(kWriteChunk);
        ok_ = hash_ && XXH3_64bits_reset(hash_.get()) == XXH_OK;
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
    bool finish() {
        flush();
        if (!ok_) return false;
        sum_ = XXH3_64bits_digest(hash_.get());
        write_all(&sum_, sizeof sum_);
        return ok_;
    }
    Checksum sum() const { return sum_; }
    bool ok() const { return ok_; }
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

private:
    void flush() {
        write_hashed(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void write_hashed(const void* p, size_t n) {
        if (ok_ && XXH3_64bits_update(hash_.get(), p, n) != XXH_OK) ok_ = false;
        write_all(p, n);
    }

    struct FreeState {
        void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
    };
    int fd_;
    std::unique_ptr<XXH3_state_t, FreeState> hash_;
    std::string buffer_;
    bool ok_ = true;
    Checksum sum_ = 0;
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

void RecordCache::dropping(std::span<const CountedRecord> records) {
    if (folded_) fold_.remove_file(records);
}

void RecordCache::put(const std::string& path, FileRecords records) {
    std::lock_guard lock(mutex_);
    if (const auto it = files_.find(path); it != files_.end())
        dropping(it->second.records.records);
    else if (const auto kept = loaded_.find(path); kept != loaded_.end())
        dropping(kept->second.records);
    if (folded_) fold_.add_file(records.records.records);
    loaded_.erase(path);
    files_[path] = std::move(records);
    if (disk_.known) {
        gone_.erase(path);
        written_again_.insert(path);
    }
}

size_t RecordCache::erase(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& path : paths) {
        if (const auto it = files_.find(path); it != files_.end()) {
            dropping(it->second.records.records);
            files_.erase(it);
        } else if (const auto kept = loaded_.find(path); kept != loaded_.end()) {
            dropping(kept->second.records);
            loaded_.erase(kept);
        } else {
            continue;
        }
        ++n;
        if (disk_.known) {
            written_again_.erase(path);
            gone_.insert(path);
        }
    }
    return n;
}

size_t RecordCache::keep_only(const std::vector<std::string>& paths) {
    const std::unordered_set<std::string_view> listed(paths.begin(), paths.end());
    std::vector<std::string> unlisted;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, f] : files_)
            if (!listed.contains(path)) unlisted.push_back(path);
        for (const auto& [path, m] : loaded_)
            if (!listed.contains(path)) unlisted.emplace_back(path);
    }
    return erase(unlisted);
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
        folded_ = false;
        fold_.reset(0);
        files_.clear();
        loaded_.clear();
        file_bytes_.reset();
        tracking_ = false;
        disk_ = {};
        written_again_.clear();
        gone_.clear();
    }
    retry.clear();
    unpriced_models.restore({});
}

const RecordFold& RecordCache::fold_to(int64_t cutoff_ms) {
    std::lock_guard lock(mutex_);
    if (!folded_ || !fold_.advance(cutoff_ms)) {
        fold_.reset(cutoff_ms);
        for (const auto& [path, f] : files_) fold_.add_file(f.records.records);
        for (const auto& [path, m] : loaded_) fold_.add_file(m.records);
        folded_ = true;
    }
    return fold_;
}

bool RecordCache::save(const std::filesystem::path& file, uint64_t context, FolderListings& listings,
                       size_t compact_after_bytes) {
    // The data folder is the program's to create; without it the cache stays in memory.
    std::error_code ec;
    if (!std::filesystem::is_directory(file.parent_path(), ec)) return false;
    bool appendable;
    size_t room = 0;
    {
        std::lock_guard lock(mutex_);
        appendable = disk_.known;
        const size_t limit = std::max<size_t>(compact_after_bytes, disk_.base / 4);
        const size_t appended = size_t(disk_.size - disk_.base);
        room = appended < limit ? limit - appended : 0;
    }
    if (appendable && append_section(file, listings, room)) return true;
    return save_whole(file, context, listings);
}

namespace {

// The identity and times of an open file, as the cache last knew it.
bool same_file(const struct stat& st, uint64_t device, uint64_t inode, uint64_t size, int64_t mtime_ns,
               int64_t ctime_ns) {
    return S_ISREG(st.st_mode) && uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode &&
           uint64_t(st.st_size) == size && time_ns(st.st_mtim) == mtime_ns && time_ns(st.st_ctim) == ctime_ns;
}

}  // namespace

bool RecordCache::append_section(const std::filesystem::path& file, FolderListings& listings, size_t room) {
    BufferWriter section;
    section.pod(kSectionMark);
    section.pod(uint64_t(0));  // the length of what follows up to the checksum, set below
    OnDisk disk;
    {
        std::lock_guard lock(mutex_);
        disk = disk_;
        const auto names = unpriced_models.all();
        section.pod(uint64_t(names.size()));
        for (const auto& name : names) section.text(name);
        section.pod(uint64_t(written_again_.size()));
        for (const auto& path : written_again_) {
            if (const auto it = files_.find(path); it != files_.end())
                section.entry(path, it->second);
            else
                section.entry(path, loaded_.at(path).get(file_bytes_));
        }
        section.pod(uint64_t(gone_.size()));
        for (const auto& path : gone_) section.text(path);
    }
    listings.with_changes([&](const FolderListings::Listings& folders, const std::unordered_set<std::string>& changed) {
        std::vector<std::pair<std::string_view, const FolderListings::Listing*>> kept;
        std::vector<std::string_view> gone;
        for (const auto& path : changed) {
            const auto it = folders.find(path);
            if (it != folders.end() && it->second.trusted)
                kept.emplace_back(path, &it->second);
            else
                gone.push_back(path);
        }
        section.pod(uint64_t(kept.size()));
        for (const auto& [path, l] : kept) section.listing(path, *l);
        section.pod(uint64_t(gone.size()));
        for (const auto path : gone) section.text(path);
    });
    const uint64_t length = section.out.size() - 16;
    std::memcpy(section.out.data() + 8, &length, sizeof length);
    const Checksum sum = XXH3_64bits_withSeed(section.out.data(), section.out.size(), disk.checksum);
    section.pod(sum);
    if (section.out.size() > room) return false;  // time to write it whole again

    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !same_file(st, disk.device, disk.inode, disk.size, disk.mtime_ns, disk.ctime_ns)) {
        ::close(fd);  // another program's file now, or changed by one
        return false;
    }
    FileWriter out(fd);
    out.write_all(section.out.data(), section.out.size());
    const bool written = out.ok();
    if (!written || ::fstat(fd, &st) != 0) {
        // A section cut short would make the whole file damaged: it goes back, else the file is written whole.
        const bool restored = ::ftruncate(fd, off_t(disk.size)) == 0 && ::fstat(fd, &st) == 0;
        ::close(fd);
        std::lock_guard lock(mutex_);
        if (restored) disk_.mtime_ns = time_ns(st.st_mtim), disk_.ctime_ns = time_ns(st.st_ctim);
        else disk_.known = false;
        return false;
    }
    ::close(fd);
    {
        std::lock_guard lock(mutex_);
        disk_.size = uint64_t(st.st_size);
        disk_.mtime_ns = time_ns(st.st_mtim);
        disk_.ctime_ns = time_ns(st.st_ctim);
        disk_.checksum = sum;
        written_again_.clear();
        gone_.clear();
    }
    listings.forget_changes();
    return true;
}

bool RecordCache::save_whole(const std::filesystem::path& file, uint64_t context, FolderListings& listings) {
    std::error_code ec;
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
        for (const auto& [path, f] : files_) out.entry(path, f);
        for (const auto& [path, m] : loaded_) out.entry(path, m.get(file_bytes_));
        written_again_.clear();
        gone_.clear();
    }
    listings.with_all([&](const FolderListings::Listings& folders) {
        size_t trusted = 0;
        for (const auto& [path, l] : folders) trusted += l.trusted;
        out.pod(uint64_t(trusted));
        for (const auto& [path, l] : folders)
            if (l.trusted) out.listing(path, l);
    });
    listings.forget_changes();
    const bool written = out.finish();
    struct stat st;
    const bool replaced = written && replace(tmp, file) && ::fstat(fd, &st) == 0;
    if (::close(fd) != 0 || !replaced) {
        std::filesystem::remove(tmp, ec);
        std::lock_guard lock(mutex_);
        disk_ = {};
        return false;
    }
    std::lock_guard lock(mutex_);
    disk_ = {true, uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), time_ns(st.st_mtim),
             time_ns(st.st_ctim), uint64_t(st.st_size), out.sum()};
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

namespace {

// The models, files and listings of the whole file or of a section, from `in`;
// false when they do not fit.
bool read_models(FileReader& in, std::vector<std::string>& models) {
    uint64_t count = 0;
    if (!in.pod(count) || count > in.left / 8) return false;
    models.assign(size_t(count), {});
    for (auto& model : models)
        if (!in.text(model)) return false;
    return true;
}

template <class Loaded>
bool read_entries(FileReader& in, std::unordered_map<std::string_view, Loaded>& loaded) {
    uint64_t count = 0;
    if (!in.pod(count) || count > in.left / 8) return false;
    loaded.reserve(loaded.size() + size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t records = 0;
        std::string_view path;
        FileKey key;
        ResumePoint resume;
        if (!in.text(path)) return false;
        const char* at = in.p;
        if (!in.pod(key) || !in.pod(resume) || !in.pod(records) || records > in.left / sizeof(CountedRecord) ||
            resume.records > records || resume.offset > key.size)
            return false;
        if (reinterpret_cast<uintptr_t>(in.p) % alignof(CountedRecord) != 0) return false;
        loaded[path] = {at, {reinterpret_cast<const CountedRecord*>(in.p), size_t(records)}};
        in.skip(records * sizeof(CountedRecord));
    }
    return true;
}

bool read_listings(FileReader& in, FolderListings::Listings& folders) {
    uint64_t count = 0;
    if (!in.pod(count) || count > in.left / 8) return false;
    folders.reserve(folders.size() + size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        std::string path;
        FolderListings::Listing l;
        if (!in.text(path) || !in.pod(l.key) || !in.text(l.files) || !in.text(l.folders)) return false;
        if (!plain_names(l.files) || !plain_names(l.folders)) return false;
        folders[std::move(path)] = std::move(l);
    }
    return true;
}

// Paths of what a section drops.
bool read_gone(FileReader& in, std::vector<std::string_view>& gone) {
    uint64_t count = 0;
    if (!in.pod(count) || count > in.left / 8) return false;
    gone.resize(size_t(count));
    for (auto& path : gone)
        if (!in.text(path)) return false;
    return true;
}

}  // namespace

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
    FileReader in{bytes, size};
    uint32_t version = 0;
    uint64_t stored_context = 0;
    if (std::memcmp(in.p, kMagic, sizeof kMagic) != 0) return std::unexpected(CacheLoadError::foreign);
    in.skip(sizeof kMagic);
    if (!in.pod(version) || version != kFormatVersion || !in.pod(stored_context) || stored_context != context)
        return std::unexpected(CacheLoadError::foreign);
    // Everything is checked as it is read, so that a file made to fit its
    // checksums cannot lead out of bounds; the checksums then tell whether it is
    // as this program wrote it.
    const auto damaged = std::unexpected(CacheLoadError::damaged);
    std::vector<std::string> models;
    std::unordered_map<std::string_view, Loaded> loaded;
    FolderListings::Listings folders;
    if (!read_models(in, models) || !read_entries(in, loaded) || !read_listings(in, folders)) return damaged;
    Checksum sum = 0;
    const size_t base = size_t(in.p - bytes);
    if (!in.pod(sum) || XXH3_64bits(bytes, base) != sum) return damaged;
    while (in.left > 0) {
        const char* start = in.p;
        uint64_t mark = 0, length = 0;
        Checksum section_sum = 0;
        if (!in.pod(mark) || mark != kSectionMark || !in.pod(length) || length > in.left ||
            in.left - length < sizeof section_sum)
            return damaged;
        std::memcpy(&section_sum, in.p + length, sizeof section_sum);
        if (XXH3_64bits_withSeed(start, size_t(16 + length), sum) != section_sum) return damaged;
        FileReader body{in.p, size_t(length)};
        std::vector<std::string_view> gone_files, gone_folders;
        FolderListings::Listings changed;
        if (!read_models(body, models) || !read_entries(body, loaded) || !read_gone(body, gone_files) ||
            !read_listings(body, changed) || !read_gone(body, gone_folders) || body.left != 0)
            return damaged;
        for (const auto path : gone_files) loaded.erase(path);
        for (auto& [path, l] : changed) folders[path] = std::move(l);
        for (const auto path : gone_folders) folders.erase(std::string(path));
        in.skip(size_t(length) + sizeof section_sum);
        sum = section_sum;
    }
    {
        std::lock_guard lock(mutex_);
        loaded_ = std::move(loaded);
        file_bytes_ = owner;
        disk_ = {true, uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), time_ns(st.st_mtim),
                 time_ns(st.st_ctim), uint64_t(base + sizeof sum), sum};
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

void LookbackCache::save(RecordCache& which, uint64_t context) {
    const auto& file = file_of(which);
    if (!file) return;
    std::lock_guard lock(io_);
    if (!which.save(*file, context, folders_of(which), compact_after_bytes))
        log::get(kLogTarget).debug("lookback cache {} not written", file->string());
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

FoldedRecords read_records(const ListedFiles& listed, const ReadContext& ctx, RecordCache LookbackCache::*which,
                           uint64_t context, const LineFilter& filter, const RecordSinkFactory& make_sink,
                           std::string_view log_prefix, int64_t cutoff_ms) {
    FoldedRecords out;
    RecordCache* cache = ctx.cache ? &(ctx.cache->*which) : nullptr;
    if (cache) ctx.cache->load_once(*cache, context);
    const bool changed_only = cache && listed.changed_only;
    if (changed_only) out.dropped = cache->erase(listed.removed);
    // The files that could not be read before are tried again, also where the
    // walk reported only what changed.
    std::vector<std::string> again;
    if (cache && !cache->retry.empty()) {
        std::unordered_set<std::string_view> known(listed.paths.begin(), listed.paths.end());
        known.insert(listed.removed.begin(), listed.removed.end());
        if (changed_only)
            for (auto& path : cache->retry)
                if (!known.contains(path)) again.push_back(std::move(path));
        cache->retry.clear();
    }
    const auto path_of = [&](size_t i) -> const std::string& {
        return i < listed.paths.size() ? listed.paths[i] : again[i - listed.paths.size()];
    };
    std::vector<std::string> to_read;
    std::vector<std::optional<FileKey>> keys;
    std::unordered_map<size_t, FileRecords> grown;  // what was kept of a file that only grew, by its place in to_read
    for (size_t i = 0; i < listed.paths.size() + again.size(); ++i) {
        const std::string& path = path_of(i);
        // Taken before the read: a file that changes meanwhile is read again next time.
        const auto key = !cache                      ? std::nullopt
                         : i < listed.keys.size() ? listed.keys[i]
                                                  : file_key(path);
        auto kept = key ? cache->find(path) : std::nullopt;
        if (kept && kept->key == *key) {
            ++out.reused;
            continue;
        }
        const bool grew = kept && kept->key.device == key->device && kept->key.inode == key->inode &&
                          key->size > kept->key.size && kept->resume.offset > 0 && kept->resume.offset <= key->size;
        if (grew) grown.emplace(to_read.size(), std::move(*kept));
        to_read.push_back(path);
        keys.push_back(key);
    }
    std::vector<const ResumePoint*> resume(grown.empty() ? 0 : to_read.size());
    for (const auto& [j, kept] : grown) resume[j] = &kept.resume;
    FileReads read(to_read.size());
    out.report = scan_files(
        to_read, ctx.threads, filter,
        [&](LineParser& parser) -> std::unique_ptr<FileSink> { return make_sink(parser, read); }, log_prefix, resume);
    std::vector<RecordSpan> spans;  // without a cache
    for (size_t j = 0; j < to_read.size(); ++j) {
        if (!read[j]) {  // not opened or not readable: tried again next time
            if (cache) cache->retry.push_back(std::move(to_read[j]));
            continue;
        }
        auto records = std::make_shared<std::vector<CountedRecord>>();
        if (read[j]->resumed) {
            ++out.resumed;
            const auto before = grown.at(j).records.records.first(size_t(read[j]->kept));
            records->reserve(before.size() + read[j]->records.size());
            records->assign(before.begin(), before.end());
            records->insert(records->end(), read[j]->records.begin(), read[j]->records.end());
        } else {
            *records = std::move(read[j]->records);
            records->shrink_to_fit();  // kept as long as the file is unchanged: no room to grow
        }
        RecordSpan span{records, *records};
        if (!cache) {
            spans.push_back(std::move(span));
        } else if (keys[j]) {
            cache->put(to_read[j], {*keys[j], read[j]->resume, std::move(span)});
        } else {
            cache->retry.push_back(std::move(to_read[j]));
        }
    }
    if (!cache) {
        RecordFold fold(false);
        fold.reset(cutoff_ms);
        for (const auto& span : spans) fold.add_file(span.records);
        out.totals = fold.totals();
        out.by_price = fold.by_price();
        return out;
    }
    if (!listed.changed_only) out.dropped = cache->keep_only(listed.paths);
    if (!listed.may_track)
        cache->set_tracking(false);
    else if (!listed.changed_only)
        cache->set_tracking(true);
    const bool folders_changed = ctx.cache->folders_of(*cache).take_changed();
    if (out.report.files_opened > 0 || out.dropped > 0 || folders_changed) ctx.cache->save(*cache, context);
    const auto& fold = cache->fold_to(cutoff_ms);
    out.totals = fold.totals();
    out.by_price = fold.by_price();
    return out;
}

}  // namespace ledgerlark::local_usage
