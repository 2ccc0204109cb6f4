#include "local_usage/line_stream.hpp"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "local_usage/line_text.hpp"

namespace ledgerlark::local_usage {
namespace {

// Bytes of a long line's piece kept for the next piece, so that a needle across
// the cut is still seen.
constexpr size_t kOverlapBytes = 32;
// The kept tail may lose up to 3 bytes to a character boundary.
static_assert(kOverlapBytes >= kMinPieceOverlap + 3);

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool valid_utf8(const char* p, size_t n) { return n == 0 || simdjson::validate_utf8(p, n); }

// The length of the longest prefix that does not end inside a character.
size_t complete_prefix(const char* d, size_t len) {
    for (size_t back = 1; back <= 4 && back <= len; ++back) {
        const auto b = static_cast<unsigned char>(d[len - back]);
        if ((b & 0xC0) == 0x80) continue;
        const size_t need = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        return need > back ? len - back : len;
    }
    return len;
}

}  // namespace

ScanBuffer::ScanBuffer() : data_(new char[kChunkBytes + kLinePadding]), capacity_(kChunkBytes) {}

bool ScanBuffer::grow(size_t bytes, size_t keep) {
    if (bytes > kMaxWantedLineBytes) return false;
    std::unique_ptr<char[]> bigger(new char[bytes + kLinePadding]);
    std::memcpy(bigger.get(), data_.get(), keep);
    data_ = std::move(bigger);
    capacity_ = bytes;
    return true;
}

void ScanBuffer::shrink() {
    if (capacity_ == kChunkBytes) return;
    data_.reset(new char[kChunkBytes + kLinePadding]);
    capacity_ = kChunkBytes;
}

int open_foreign_regular(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

FileScan scan_lines(int fd, ScanBuffer& buffer, const LineFilter& filter, LineSink& sink, uint64_t start) {
    const auto source = plain_source(fd);
    return scan_lines(*source, buffer, filter, sink, start);
}

FileScan scan_lines(ByteSource& source, ScanBuffer& buffer, const LineFilter& filter, LineSink& sink, uint64_t start) {
    FileScan out;
    if (start > 0 && !source.skip_to(start)) {
        out.status = FileScan::Status::unreadable;
        out.error = source.error();
        return out;
    }
    size_t len = 0;            // bytes held
    size_t validated = 0;      // bytes at the front already checked (while streaming)
    uint64_t base = start;     // file offset of the buffer's first byte
    bool streaming = false;    // the front continues a long line whose start was let go
    bool wanted_late = false;  // a later piece of that line made the filter want it
    uint64_t line_start = 0;   // file offset where that line begins
    bool eof = false;

    const auto fail = [&](FileScan::Status s, std::string error = {}) {
        out.status = s;
        out.error = std::move(error);
        return out;
    };
    // False when the line is not valid UTF-8. The filter or the sink's parser
    // usually checks it while reading it; only a line neither read whole is checked
    // here. Trimming takes off whole characters only, so what holds for the trimmed
    // line holds for the raw one.
    const auto whole_line = [&](std::string_view raw) {
        const auto line = trim_line(raw);
        Utf8Check utf8 = Utf8Check::not_done;
        if (!line.empty() && filter.may_count_checked(line, true, true, utf8) && sink.take(line)) utf8 = Utf8Check::valid;
        if (utf8 == Utf8Check::not_done) return valid_utf8(raw.data(), raw.size());
        return utf8 == Utf8Check::valid;
    };
    // The streamed line ends at data()[end]; what comes before `validated` is
    // checked.
    const auto finish_streamed = [&](size_t end) -> bool {
        const char* d = buffer.data();
        Utf8Check utf8 = Utf8Check::not_done;
        const bool want = wanted_late || filter.may_count_checked({d, end}, false, true, utf8);
        if (utf8 == Utf8Check::invalid ||
            (utf8 == Utf8Check::not_done && !valid_utf8(d + validated, end - validated))) {
            fail(FileScan::Status::invalid_utf8);
            return false;
        }
        streaming = wanted_late = false;
        validated = 0;
        const uint64_t size = base + end - line_start;
        if (!want || size > ScanBuffer::kMaxWantedLineBytes) return true;
        std::unique_ptr<char[]> spill(new char[size + kLinePadding]);
        if (!source.read_at(spill.get(), size, line_start)) {
            fail(FileScan::Status::unreadable, source.error());
            return false;
        }
        if (!whole_line({spill.get(), size})) {
            fail(FileScan::Status::invalid_utf8);
            return false;
        }
        return true;
    };

    while (true) {
        char* d = buffer.data();
        const size_t cap = buffer.capacity();
        if (len < cap && !eof) {
            const ssize_t n = source.read(d + len, cap - len);
            if (n < 0) return fail(FileScan::Status::unreadable, source.error());
            if (n == 0)
                eof = true;
            else {
                len += size_t(n);
                out.bytes_read += uint64_t(n);
            }
        }

        size_t pos = 0;
        if (const auto* last_nl = static_cast<const char*>(::memrchr(d, '\n', len))) {
            const size_t block_end = size_t(last_nl - d);
            while (pos <= block_end) {
                const auto* nl = static_cast<const char*>(std::memchr(d + pos, '\n', block_end + 1 - pos));
                const size_t end = size_t(nl - d);
                if (streaming) {
                    if (!finish_streamed(end)) return out;
                } else if (!whole_line({d + pos, end - pos})) {
                    return fail(FileScan::Status::invalid_utf8);
                }
                pos = end + 1;
            }
        }

        if (eof) {
            out.lines_end = streaming ? line_start : base + pos;
            // Decoded text has no offsets a later read could go on from.
            sink.complete_lines_end(source.resumable() ? out.lines_end : 0);
            if (pos < len) {
                if (streaming) {
                    if (!finish_streamed(len)) return out;
                } else if (!whole_line({d + pos, len - pos})) {
                    return fail(FileScan::Status::invalid_utf8);
                }
            }
            return out;
        }
        if (pos > 0) {
            std::memmove(d, d + pos, len - pos);
            len -= pos;
            base += pos;
            continue;
        }
        if (len < cap) continue;

        // The buffer holds part of one line only. The filter reads it up to its last
        // whole character (the rest stays for the next piece) and checks its UTF-8
        // on the way when it reads all of it.
        const size_t complete = complete_prefix(d, len);
        const std::string_view piece{d, complete};
        Utf8Check utf8 = Utf8Check::not_done;
        if (!streaming) {
            if (filter.may_count_checked(piece, true, false, utf8)) {
                if (buffer.grow(cap * 2, len)) continue;
                wanted_late = true;  // too long to hold: streamed and then passed over
            }
            streaming = true;
            line_start = base;
        } else if (!wanted_late && filter.may_count_checked(piece, false, false, utf8)) {
            wanted_late = true;
        }
        if (utf8 == Utf8Check::invalid ||
            (utf8 == Utf8Check::not_done && !valid_utf8(d + validated, complete - validated)))
            return fail(FileScan::Status::invalid_utf8);
        size_t keep = len > kOverlapBytes ? len - kOverlapBytes : 0;
        if (keep > complete) keep = complete;
        while (keep < complete && is_continuation(d[keep])) ++keep;
        std::memmove(d, d + keep, len - keep);
        len -= keep;
        base += keep;
        validated = complete - keep;
    }
}

}  // namespace ledgerlark::local_usage
