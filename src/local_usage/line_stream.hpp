#pragma once
// Streams one file of JSON lines through a reused buffer: read(2) in chunks, lines
// split at line feeds and trimmed, each line offered to a filter before it is
// handed over whole, and UTF-8 checked line by line (a line feed never splits a
// character, so this equals checking the whole file). A line the sink's parser
// has already checked is not checked again.
//
// A line longer than the buffer is not kept in memory unless the filter wants it:
// it is checked piece by piece, and when only a later piece makes the filter want
// it, the line is read again from the file with pread(2) (a compressed file is
// decoded again up to it).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "local_usage/byte_source.hpp"
#include "local_usage/line_filter.hpp"
#include "local_usage/line_parser.hpp"

namespace ledgerlark::local_usage {

class LineSink {
public:
    virtual ~LineSink() = default;
    // A whole trimmed, non-empty line that the filter wants; kLinePadding readable
    // bytes follow it. The line's UTF-8 may not have been checked yet: a bad byte
    // ends the file's scan as invalid after this call. Returns true when the
    // line's UTF-8 was checked whole while taking it.
    virtual bool take(std::string_view line) = 0;
    // Every line up to `offset` in the file has been taken; what follows is its
    // last line without a line feed, or nothing. Called once, at the end.
    virtual void complete_lines_end(uint64_t /*offset*/) {}
};

// One per thread.
class ScanBuffer {
public:
    static constexpr size_t kChunkBytes = size_t(1) << 20;
    // A line the filter wants that is longer than this is passed over: holding it
    // would take that much memory.
    static constexpr size_t kMaxWantedLineBytes = size_t(256) << 20;

    ScanBuffer();
    char* data() { return data_.get(); }
    size_t capacity() const { return capacity_; }
    // Grows to hold at least `bytes` (keeping the first `keep` bytes); false when
    // that would pass kMaxWantedLineBytes.
    bool grow(size_t bytes, size_t keep);
    // Back to the chunk size after a long line.
    void shrink();

private:
    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0;
};

struct FileScan {
    enum class Status { ok, unreadable, invalid_utf8 };
    Status status = Status::ok;
    std::string error;        // for unreadable
    uint64_t bytes_read = 0;
    uint64_t lines_end = 0;   // the offset after the last line feed read
};

// Opens a file of another program: read-only, non-blocking, not through a link at
// its last component, and only when it is a regular file. Returns the descriptor
// or -1 with `error` set.
int open_foreign_regular(const std::string& path, std::string& error);

// Scans an open descriptor from `start` (the start of a line) to its end.
FileScan scan_lines(int fd, ScanBuffer& buffer, const LineFilter& filter, LineSink& sink, uint64_t start = 0);
// The same over any source of text (a compressed file's: see byte_source.hpp).
FileScan scan_lines(ByteSource& source, ScanBuffer& buffer, const LineFilter& filter, LineSink& sink,
                    uint64_t start = 0);

}  // namespace ledgerlark::local_usage
