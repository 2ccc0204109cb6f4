#pragma once
// Claude Code writes one log line per content block of a response (thinking, text,
// tool use), each repeating the response's message id (mostly with its request
// id) and usage. The table keeps one entry per response, under a 128-bit digest of
// what identifies it (a Claude Code message id; a Codex event's time and figures,
// or a record's response), so that a response counts once however many lines
// repeat it.
//
// Lines of one response that disagree count with the largest input and the
// largest output figure any of them gives (and the largest cached part and
// price index), so the totals do not depend on the order in which files or
// threads meet the lines.
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "local_usage/parallel_scan.hpp"

namespace ledgerlark::local_usage {

struct ResponseDigest {
    uint64_t hi = 0;
    uint64_t lo = 0;
    bool operator==(const ResponseDigest&) const = default;
};

// A digest that tells the pair apart from every other pair (the length of the
// message id is part of what is hashed); a message id alone is the pair with an
// empty request id.
ResponseDigest digest_response(std::string_view message_id, std::string_view request_id);

// A digest of a text and a few figures (a Codex event: its time and its counts).
ResponseDigest digest_record(std::string_view text, std::span<const uint64_t> figures);

// One counted line of a response. `cached` (the part of the input read from a
// cache) and `price` (an index into the reader's price list) only for Codex.
// Free of padding: the record cache writes uses as they lie in memory.
struct ResponseUse {
    ResponseDigest digest;
    TokenTotals tokens;
    uint64_t cached = 0;
    uint32_t price = 0;
    uint32_t unused = 0;
};

// One per fold, on one thread. It refers to the uses it is given (they must
// outlive it) and copies only a response met more than once, so that folding
// the kept records touches little new memory.
class ResponseTable {
public:
    ResponseTable() = default;
    // Moving keeps every address it refers to; a copy would not.
    ResponseTable(ResponseTable&&) = default;
    ResponseTable& operator=(ResponseTable&&) = default;
    ResponseTable(const ResponseTable&) = delete;
    // Room for `uses` responses without growing.
    void reserve(size_t uses);
    void add(const ResponseUse& use);
    // Sum over the responses, saturating.
    TokenTotals totals() const;
    // Every response once, in no fixed order.
    template <class F>
    void for_each(F&& f) const {
        for (const uintptr_t s : slots_)
            if (s) f(*use_of(s));
    }
    size_t responses() const { return size_; }

private:
    // A slot is 0 (free) or the address of a use; bit 0 set marks a copy in
    // `merged_`, which may be raised.
    static constexpr uintptr_t kMerged = 1;
    static const ResponseUse* use_of(uintptr_t slot) { return reinterpret_cast<const ResponseUse*>(slot & ~kMerged); }
    void insert(uintptr_t slot);
    void grow(size_t capacity);

    std::vector<uintptr_t> slots_;    // a power of two of them, at most half used
    std::deque<ResponseUse> merged_;  // responses met more than once, with their largest figures
    size_t size_ = 0;
};

}  // namespace ledgerlark::local_usage
