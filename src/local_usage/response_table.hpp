#pragma once
// Claude Code writes one log line per content block of a response (thinking, text,
// tool use), each repeating the response's message id, request id and usage. The
// table keeps one entry per (message id, request id) pair, under a 128-bit digest
// of the pair, so that a response counts once however many lines repeat it.
//
// Lines of one response that disagree count with the largest input and the
// largest output figure any of them gives (and the largest cached part and
// price index), so the totals do not depend on the order in which files or
// threads meet the lines.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "local_usage/parallel_scan.hpp"

namespace ledgerlark::local_usage {

struct ResponseDigest {
    uint64_t hi = 0;
    uint64_t lo = 0;
    bool operator==(const ResponseDigest&) const = default;
};

// A digest that tells the pair apart from every other pair (the length of the
// message id is part of what is hashed).
ResponseDigest digest_response(std::string_view message_id, std::string_view request_id);

// A digest of a text and a few figures (a Codex event: its time and its counts).
ResponseDigest digest_record(std::string_view text, std::span<const uint64_t> figures);

// One counted line of a response. `cached` (the part of the input read from a
// cache) and `price` (an index into the reader's price list) only for Codex.
struct ResponseUse {
    ResponseDigest digest;
    TokenTotals tokens;
    uint64_t cached = 0;
    uint32_t price = 0;
};

// One per scan, shared by its threads: a file's uses join it only when the file
// ended well.
class ResponseTable {
public:
    ResponseTable();
    ~ResponseTable();
    void merge(std::span<const ResponseUse> uses);
    // Sum over the responses, saturating.
    TokenTotals totals() const;
    // Every response once, in no fixed order.
    template <class F>
    void for_each(F&& f) const {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < capacity_; ++i)
            if (!(slot_use(i).digest == ResponseDigest{})) f(slot_use(i));
    }
    size_t responses() const;

private:
    struct Slot;
    const ResponseUse& slot_use(size_t i) const;
    void insert(const ResponseUse& use);
    void grow();

    mutable std::mutex mutex_;
    std::unique_ptr<Slot[]> slots_;
    size_t capacity_ = 0;  // a power of two
    size_t size_ = 0;
};

}  // namespace ledgerlark::local_usage
