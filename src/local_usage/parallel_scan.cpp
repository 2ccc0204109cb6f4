/*
 * Scans a list of files on a small pool of threads. Each worker owns its own buffer, parser and
 * sink, so the only state the threads share is an atomic index counter. A file can resume from a
 * stored offset if a digest of the bytes just before that offset still matches. After a successful
 * plain-file scan, a new digest taken at the end of the parsed lines goes to the sink. The
 * per-worker reports are summed once every thread has joined.
 */
#include "local_usage/parallel_scan.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <thread>

#include "local_usage/lookback.hpp"
#include "local_usage/response_table.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

constexpr unsigned kMaxScanThreads = 4;
constexpr size_t kPrefixCheckBytes = 4096;

}  // namespace

unsigned scan_thread_count(unsigned requested, size_t files) {
    unsigned n = requested;
    // A request of 0 uses the hardware concurrency, at least 1 and at most 4; for example, 16
    // cores gives 4.
    if (n == 0) n = std::min(std::max(std::thread::hardware_concurrency(), 1u), kMaxScanThreads);
    // There are never more threads than files, but always at least one, even for zero files; for
    // example, 2 files with 4 requested gives 2.
    if (files < n) n = unsigned(std::max<size_t>(files, 1));
    return n;
}

void for_each_index_parallel(size_t count, unsigned threads, const std::function<void(size_t, unsigned)>& body) {
    std::atomic<size_t> next{0};
    const auto run = [&](unsigned worker) {
        // Each fetch_add hands out a distinct index, so every index below count runs exactly once,
        // on whichever worker claims it next.
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i, worker);
    };
    if (threads <= 1) {
        run(0);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (unsigned w = 1; w < threads; ++w) pool.emplace_back(run, w);
    // The calling thread acts as worker 0, so only threads-1 extra threads are started.
    run(0);
    for (auto& t : pool) t.join();
}

uint64_t prefix_check(int fd, uint64_t offset) {
    char bytes[kPrefixCheckBytes];
    // The digest covers up to 4096 bytes ending at offset; an offset of 1000 reads bytes 0 to 999.
    const size_t size = size_t(std::min<uint64_t>(offset, kPrefixCheckBytes));
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes + done, size - done, off_t(offset - size + done));
        if (n < 0 && errno == EINTR) continue;
        // A read error or an early end of file returns 0 instead of a digest.
        if (n <= 0) return 0;
        done += size_t(n);
    }
    const uint64_t figures[] = {offset};
    const auto d = digest_record({bytes, size}, figures);
    // Folds the two digest halves into one 64-bit value.
    return d.hi ^ d.lo;
}

ScanReport scan_files(const std::vector<std::string>& paths, unsigned threads, const LineFilter& filter,
                      const SinkFactory& make_sink, std::string_view log_prefix,
                      const std::vector<const ResumePoint*>& resume) {
    threads = scan_thread_count(threads, paths.size());
    struct Worker {
        ScanBuffer buffer;
        LineParser parser;
        std::unique_ptr<FileSink> sink;
        ScanReport report;
    };
    // Workers are held by pointer so each parser keeps its address while the vector grows, since
    // make_sink receives it.
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned w = 0; w < threads; ++w) {
        workers.push_back(std::make_unique<Worker>());
        workers.back()->sink = make_sink(workers.back()->parser);
    }
    const auto& log = log::get(kLogTarget);
    // The index w picks a Worker used only by the running thread, so its fields need no locking.
    for_each_index_parallel(paths.size(), threads, [&](size_t i, unsigned w) {
        Worker& worker = *workers[w];
        std::string error;
        const int fd = open_foreign_regular(paths[i], error);
        if (fd < 0) {
            log.debug("{}: passed over {}: {}", log_prefix, paths[i], error);
            return;
        }
        ++worker.report.files_opened;
        const bool compressed = is_zstd_name(paths[i]);
        // Resume points line up with paths by index, and compressed files always scan from the
        // start.
        const ResumePoint* from = i < resume.size() && !compressed ? resume[i] : nullptr;
        // A zero offset or changed bytes before the offset drop the resume point, so the file is
        // rescanned from 0.
        if (from && (from->offset == 0 || prefix_check(fd, from->offset) != from->check)) from = nullptr;
        worker.sink->begin_file(from);
        FileScan scan;
        try {
            const auto source = compressed ? zstd_source(fd) : plain_source(fd);
            scan = scan_lines(*source, worker.buffer, filter, *worker.sink, from ? from->offset : 0);
        } catch (const std::exception& e) {  // out of memory on a huge line
            scan.status = FileScan::Status::unreadable;
            scan.error = e.what();
        }
        // Compressed files and failed scans record a check of 0.
        const uint64_t check = scan.status == FileScan::Status::ok && !compressed ? prefix_check(fd, scan.lines_end) : 0;
        ::close(fd);
        worker.buffer.shrink();
        worker.report.bytes_read += scan.bytes_read;
        switch (scan.status) {
            case FileScan::Status::ok:
                worker.report.totals.add(worker.sink->file_totals());
                worker.sink->file_kept(i, check);
                break;
            case FileScan::Status::invalid_utf8:
                worker.sink->file_dropped(i);
                log.debug("{}: passed over {}: not valid UTF-8", log_prefix, paths[i]);
                break;
            // Unreadable files add no totals and send no kept or dropped notice to the sink.
            case FileScan::Status::unreadable:
                log.debug("{}: passed over {}: {}", log_prefix, paths[i], scan.error);
                break;
        }
    });
    ScanReport total;
    // This runs after every thread has joined, so the reports are read without synchronisation.
    for (const auto& w : workers) {
        total.totals.add(w->report.totals);
        total.files_opened += w->report.files_opened;
        total.bytes_read += w->report.bytes_read;
    }
    return total;
}

}  // namespace ledgerlark::local_usage
