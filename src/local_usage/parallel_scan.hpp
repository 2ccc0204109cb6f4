#pragma once
// Scans a list of files on a few threads. Every thread has its own buffer, parser
// and sink; a file's totals are kept apart until the file ends (one bad byte drops
// the whole file) and then added to its thread's totals. The totals are integers,
// so the order in which files are taken does not change them.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "local_usage/line_stream.hpp"

namespace ledgerlark::local_usage {

// Saturating: a sum of counters never wraps around.
constexpr uint64_t add_tokens(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

struct TokenTotals {
    uint64_t input = 0;
    uint64_t output = 0;
    void add(const TokenTotals& o) {
        input = add_tokens(input, o.input);
        output = add_tokens(output, o.output);
    }
};

// A sink's state between two lines of a file, packed by the sink.
using SinkState = std::array<uint64_t, 8>;

// Where a later read of a file that only grew goes on: just after its last
// complete line (a last line without its line feed is read again with what
// completes it).
struct ResumePoint {
    uint64_t offset = 0;   // 0: read the file whole
    uint64_t records = 0;  // what the sink had given up to there
    uint64_t check = 0;    // prefix_check of the file at `offset`
    SinkState state{};
};

// A sink that sums one file at a time.
class FileSink : public LineSink {
public:
    // `from`: the file is read from that point on, after what the sink gave
    // before it (nothing: from its start).
    virtual void begin_file(const ResumePoint* from) = 0;
    virtual TokenTotals file_totals() const = 0;
    // The file (the `index`th listed) ended well and its totals were kept (what
    // the sink holds besides them may join the scan's shared state now).
    // `check` is prefix_check at the end of its last complete line.
    virtual void file_kept(size_t /*index*/, uint64_t /*check*/) {}
    // The file had a bad byte and gave nothing.
    virtual void file_dropped(size_t /*index*/) {}
};

struct ScanReport {
    TokenTotals totals;
    uint64_t files_opened = 0;
    uint64_t bytes_read = 0;
};

// 0 means the machine's count, at most 4; never more threads than files.
unsigned scan_thread_count(unsigned requested, size_t files);

// Runs `body(index, worker)` for every index in [0, count) spread over `threads`
// threads; `worker` is the thread's number. Used by the scans and the benchmark's
// floor, so that both share one way of spreading work.
void for_each_index_parallel(size_t count, unsigned threads, const std::function<void(size_t, unsigned)>& body);

using SinkFactory = std::function<std::unique_ptr<FileSink>(LineParser& parser)>;

// A digest of the bytes just before `offset` (up to a page of them), which tells
// a file that only grew from one rewritten meanwhile; 0 when they cannot be read.
uint64_t prefix_check(int fd, uint64_t offset);

// `log_prefix` ("claude_code lookback") names the reader in the DEBUG lines about
// files passed over. `resume` (one per path, or empty) gives where a file that
// only grew goes on; a file whose bytes before that point changed is read whole.
ScanReport scan_files(const std::vector<std::string>& paths, unsigned threads, const LineFilter& filter,
                      const SinkFactory& make_sink, std::string_view log_prefix,
                      const std::vector<const ResumePoint*>& resume = {});

}  // namespace ledgerlark::local_usage
