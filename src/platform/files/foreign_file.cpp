/*
 * Reads files of other programs only by read(2) on a descriptor. open_regular opens the path
 * without blocking and checks with fstat that the opened object is a regular file. It fills the
 * caller's stat so the size is known. The two readers wrap the descriptor in Fd, so every return
 * path closes it. Each retries reads interrupted by EINTR.
 */
#include "platform/files/foreign_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ledgerlark::platform {
namespace {

// Owns a descriptor and closes it on destruction; it cannot be copied, so there is one owner.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string errno_text(int err) { return std::strerror(err); }

// Opens a regular file for reading, or says why not.
std::expected<int, std::string> open_regular(const std::filesystem::path& path, struct stat& st) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno_text(errno));
    // The check uses fstat on the descriptor rather than stat on the path, so it tests the very
    // file that will be read.
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("not a regular file"));
    }
    return fd;
}

}  // namespace

std::expected<std::string, std::string> read_foreign_file_prefix(const std::filesystem::path& path, std::size_t count) {
    struct stat st {};
    auto opened = open_regular(path, st);
    if (!opened) return std::unexpected(opened.error());
    Fd fd(*opened);
    // The buffer starts at count bytes and is shrunk to what was read. A file shorter than count
    // gives fewer bytes, not an error.
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::read(fd.get(), out.data() + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        // A read of 0 means end of file; the loop stops before count is reached.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

std::expected<std::string, std::string> read_foreign_file(const std::filesystem::path& path, std::size_t max_bytes) {
    struct stat st {};
    auto opened = open_regular(path, st);
    if (!opened) return std::unexpected(opened.error());
    Fd fd(*opened);
    // A file whose announced size exceeds the bound is refused before any byte is read. A size of
    // 0 still goes to the read loop, which enforces the bound.
    if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) > max_bytes)
        return std::unexpected(std::string("file too large"));

    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read; keep to the bound.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(std::string("file too large"));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace ledgerlark::platform
