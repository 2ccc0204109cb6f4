#include "local_usage/byte_source.hpp"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ledgerlark::local_usage {
namespace {

constexpr std::string_view kZstdSuffix = ".zst";

class PlainSource final : public ByteSource {
public:
    explicit PlainSource(int fd) : fd_(fd) {}
    ssize_t read(char* out, size_t size) override {
        while (true) {
            const ssize_t n = ::read(fd_, out, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) errno_ = errno;
            return n;
        }
    }
    bool read_at(char* out, size_t size, uint64_t offset) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, out + done, size - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                errno_ = n < 0 ? errno : 0;
                return false;
            }
            done += size_t(n);
        }
        return true;
    }
    bool skip_to(uint64_t offset) override {
        if (::lseek(fd_, off_t(offset), SEEK_SET) == off_t(offset)) return true;
        errno_ = errno;
        return false;
    }
    bool resumable() const override { return true; }
    std::string error() const override {
        return errno_ ? std::strerror(errno_) : "the file changed while it was read";
    }

private:
    int fd_;
    int errno_ = 0;
};

struct DctxFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// One pass of decoding from the file's start; pread only, so that several passes
// (a long line read again) share the descriptor.
class ZstdStream {
public:
    explicit ZstdStream(int fd) : fd_(fd), ctx_(ZSTD_createDCtx()), in_(ZSTD_DStreamInSize()) {}

    ssize_t read(char* out, size_t size, std::string& error) {
        if (!ctx_) {
            error = "out of memory";
            return -1;
        }
        ZSTD_outBuffer dst{out, size, 0};
        while (dst.pos == 0) {
            if (pos_ == len_) {
                if (eof_) {
                    if (pending_) {
                        error = "the compressed file ends inside a frame";
                        return -1;
                    }
                    return 0;
                }
                const ssize_t n = ::pread(fd_, in_.data(), in_.size(), off_t(file_offset_));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    error = std::strerror(errno);
                    return -1;
                }
                if (n == 0) {
                    eof_ = true;
                    continue;
                }
                file_offset_ += uint64_t(n);
                len_ = size_t(n);
                pos_ = 0;
            }
            ZSTD_inBuffer src{in_.data(), len_, pos_};
            const size_t rc = ZSTD_decompressStream(ctx_.get(), &dst, &src);
            pos_ = src.pos;
            if (ZSTD_isError(rc)) {
                error = ZSTD_getErrorName(rc);
                return -1;
            }
            // 0: a frame ended (another may follow); otherwise more is to come.
            pending_ = rc != 0;
        }
        text_offset_ += dst.pos;
        return ssize_t(dst.pos);
    }

    // Decodes and drops up to `offset` of the text.
    bool skip_to(uint64_t offset, std::string& error) {
        std::vector<char> sink(64 * 1024);
        while (text_offset_ < offset) {
            const ssize_t n = read(sink.data(), size_t(std::min<uint64_t>(sink.size(), offset - text_offset_)), error);
            if (n <= 0) {
                if (n == 0) error = "the compressed file is shorter than its listed text";
                return false;
            }
        }
        return true;
    }

private:
    int fd_;
    std::unique_ptr<ZSTD_DCtx, DctxFree> ctx_;
    std::vector<char> in_;
    size_t len_ = 0, pos_ = 0;
    uint64_t file_offset_ = 0, text_offset_ = 0;
    bool eof_ = false, pending_ = false;
};

class ZstdSource final : public ByteSource {
public:
    explicit ZstdSource(int fd) : fd_(fd), stream_(fd) {}
    ssize_t read(char* out, size_t size) override { return stream_.read(out, size, error_); }
    // Decodes again from the start: only a long line that a later piece made
    // wanted is read twice.
    bool read_at(char* out, size_t size, uint64_t offset) override {
        ZstdStream again(fd_);
        if (!again.skip_to(offset, error_)) return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = again.read(out + done, size - done, error_);
            if (n <= 0) {
                if (n == 0) error_ = "the file changed while it was read";
                return false;
            }
            done += size_t(n);
        }
        return true;
    }
    bool skip_to(uint64_t offset) override { return stream_.skip_to(offset, error_); }
    bool resumable() const override { return false; }
    std::string error() const override { return error_; }

private:
    int fd_;
    ZstdStream stream_;
    std::string error_;
};

}  // namespace

std::unique_ptr<ByteSource> plain_source(int fd) { return std::make_unique<PlainSource>(fd); }
std::unique_ptr<ByteSource> zstd_source(int fd) { return std::make_unique<ZstdSource>(fd); }

bool is_zstd_name(std::string_view path) { return path.ends_with(kZstdSuffix); }

}  // namespace ledgerlark::local_usage
