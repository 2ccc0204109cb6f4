#pragma once
// Where a scanned file's text comes from: its bytes as they lie, or the text a
// zstd-compressed file (.zst) decodes to, decoded as it is read. Offsets are
// those of the text.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ledgerlark::local_usage {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` next bytes; 0 at the end, -1 on failure (see error()).
    virtual ssize_t read(char* out, size_t size) = 0;
    // Exactly `size` bytes from `offset` (already read past or not), leaving the
    // position of read() alone; false on failure.
    virtual bool read_at(char* out, size_t size, uint64_t offset) = 0;
    // Goes on from `offset` (the position is still 0); false on failure.
    virtual bool skip_to(uint64_t offset) = 0;
    // Whether a later read may go on from an offset of this text in the file (not
    // for decoded text, whose offsets are not the file's).
    virtual bool resumable() const = 0;
    virtual std::string error() const = 0;
};

// The bytes of an open descriptor (not owned).
std::unique_ptr<ByteSource> plain_source(int fd);
// The text of a zstd-compressed file on an open descriptor (not owned), one or
// more frames; a damaged or cut-off file fails.
std::unique_ptr<ByteSource> zstd_source(int fd);

// Whether a file name says its text is zstd-compressed.
bool is_zstd_name(std::string_view path);

}  // namespace ledgerlark::local_usage
