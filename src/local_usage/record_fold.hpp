#pragma once
// The records of a reader's files folded with the window and kept between reads:
// one entry per identity (its largest figures over its records inside the
// window), those without one summed as they stand. Files join and leave as they
// change, and the window's boundary moves on without a look at the files it does
// not reach, so that a refresh costs what changed, not what is kept. The sums are
// exact (128-bit) and saturate only when read, so that a record leaving takes
// back exactly what it added.
#include <cstdint>
#include <deque>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "local_usage/parallel_scan.hpp"
#include "local_usage/response_table.hpp"

namespace ledgerlark::local_usage {

struct CountedRecord;

// One per reader, on one thread at a time. The records it is given must stay
// where they are until they are removed or the fold is reset.
class RecordFold {
public:
    // `track_edge`: keeps each file's earliest record inside the window, so that
    // the boundary can move on (a one-off fold needs none).
    explicit RecordFold(bool track_edge = true) : track_edge_(track_edge) {}
    RecordFold(const RecordFold&) = delete;
    RecordFold& operator=(const RecordFold&) = delete;

    // Empties it, with the window starting at `cutoff_ms`.
    void reset(int64_t cutoff_ms);
    int64_t cutoff() const { return cutoff_; }
    // A file's records join or leave (those before the boundary are left out).
    void add_file(std::span<const CountedRecord> records);
    void remove_file(std::span<const CountedRecord> records);
    // Moves the boundary on to `cutoff_ms`: the records before it leave. False
    // when it would move back (a longer window, the clock set back): the fold
    // must then be built again.
    bool advance(int64_t cutoff_ms);

    TokenTotals totals() const;
    // Per price index (Codex), the uncached input, cached input and output of
    // the responses inside the window, saturated.
    struct PriceSums {
        uint32_t price = 0;
        uint64_t uncached = 0, cached = 0, output = 0;
    };
    std::vector<PriceSums> by_price() const;
    size_t responses() const { return size_; }

private:
    __extension__ using Sum = unsigned __int128;
    struct Sums {
        Sum uncached = 0, cached = 0, output = 0;
    };
    // An identity met in more than one record: its largest figures and where
    // each of its records lies.
    struct Multi {
        ResponseUse merged;
        std::vector<const ResponseUse*> refs;
    };
    static constexpr uintptr_t kMulti = 1;

    void add(const CountedRecord& r);
    void remove(const CountedRecord& r);
    void count(const ResponseUse& use, bool in);
    size_t find(const ResponseDigest& d) const;  // its slot, or slots_.size()
    void erase_slot(size_t i);
    void grow();
    const ResponseUse& use_at(uintptr_t slot) const;
    Multi& multi_at(uintptr_t slot) { return multis_[slot >> 1]; }
    uintptr_t new_multi(const ResponseUse& a, const ResponseUse& b);
    void free_multi(uintptr_t slot);
    int64_t earliest_inside(std::span<const CountedRecord> records) const;

    bool track_edge_;
    int64_t cutoff_ = 0;
    std::vector<uintptr_t> slots_;  // 0 free, a ResponseUse's address, or (multi index << 1) | kMulti
    size_t size_ = 0;
    std::deque<Multi> multis_;
    std::vector<size_t> free_multis_;
    Sum anonymous_in_ = 0, anonymous_out_ = 0, in_ = 0, out_ = 0;
    std::unordered_map<uint32_t, Sums> prices_;
    // The files with records inside the window, by their earliest such record's
    // time, and each file's entry there (by where its records lie).
    std::set<std::pair<int64_t, const CountedRecord*>> edge_;
    std::unordered_map<const CountedRecord*, std::pair<int64_t, size_t>> files_;
};

}  // namespace ledgerlark::local_usage
