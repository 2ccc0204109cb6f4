#include "local_usage/record_fold.hpp"

#include <algorithm>
#include <limits>

#include "local_usage/record_cache.hpp"

namespace ledgerlark::local_usage {
namespace {

constexpr size_t kInitialSlots = 1024;

__extension__ using Wide = unsigned __int128;

uint64_t saturated(Wide v) {
    return v > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(v);
}

void raise_to(ResponseUse& m, const ResponseUse& u) {
    m.tokens.input = std::max(m.tokens.input, u.tokens.input);
    m.tokens.output = std::max(m.tokens.output, u.tokens.output);
    m.cached = std::max(m.cached, u.cached);
    m.price = std::max(m.price, u.price);
}

bool anonymous(const CountedRecord& r) { return r.use.digest == ResponseDigest{}; }

}  // namespace

void RecordFold::reset(int64_t cutoff_ms) {
    cutoff_ = cutoff_ms;
    slots_.clear();
    size_ = 0;
    multis_.clear();
    free_multis_.clear();
    anonymous_in_ = anonymous_out_ = in_ = out_ = 0;
    prices_.clear();
    edge_.clear();
    files_.clear();
}

const ResponseUse& RecordFold::use_at(uintptr_t slot) const {
    if (slot & kMulti) return multis_[slot >> 1].merged;
    return *reinterpret_cast<const ResponseUse*>(slot);
}

uintptr_t RecordFold::new_multi(const ResponseUse& a, const ResponseUse& b) {
    size_t i;
    if (!free_multis_.empty()) {
        i = free_multis_.back();
        free_multis_.pop_back();
    } else {
        i = multis_.size();
        multis_.emplace_back();
    }
    Multi& m = multis_[i];
    m.merged = a;
    raise_to(m.merged, b);
    m.refs = {&a, &b};
    return (uintptr_t(i) << 1) | kMulti;
}

void RecordFold::free_multi(uintptr_t slot) {
    Multi& m = multi_at(slot);
    m.refs.clear();
    m.refs.shrink_to_fit();
    free_multis_.push_back(slot >> 1);
}

// An identity's figures joining (in) or leaving the sums.
void RecordFold::count(const ResponseUse& use, bool in) {
    const uint64_t cached = std::min(use.cached, use.tokens.input);
    Sums& p = prices_[use.price];
    if (in) {
        in_ += use.tokens.input, out_ += use.tokens.output;
        p.uncached += use.tokens.input - cached, p.cached += cached, p.output += use.tokens.output;
    } else {
        in_ -= use.tokens.input, out_ -= use.tokens.output;
        p.uncached -= use.tokens.input - cached, p.cached -= cached, p.output -= use.tokens.output;
    }
}

size_t RecordFold::find(const ResponseDigest& d) const {
    if (slots_.empty()) return 0;
    const size_t mask = slots_.size() - 1;
    for (size_t i = size_t(d.hi) & mask;; i = (i + 1) & mask) {
        if (!slots_[i]) return slots_.size();
        if (use_at(slots_[i]).digest == d) return i;
    }
}

void RecordFold::grow() {
    std::vector<uintptr_t> old(slots_.empty() ? kInitialSlots : slots_.size() * 2, 0);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const uintptr_t s : old) {
        if (!s) continue;
        size_t i = size_t(use_at(s).digest.hi) & mask;
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

// Linear probing's deletion: the entries after the freed slot that would no
// longer be found move back into it.
void RecordFold::erase_slot(size_t i) {
    const size_t mask = slots_.size() - 1;
    slots_[i] = 0;
    --size_;
    for (size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
        const size_t home = size_t(use_at(slots_[j]).digest.hi) & mask;
        // Moves back when its home does not lie cyclically in (i, j].
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        slots_[i] = slots_[j];
        slots_[j] = 0;
        i = j;
    }
}

void RecordFold::add(const CountedRecord& r) {
    if (anonymous(r)) {
        anonymous_in_ += r.use.tokens.input, anonymous_out_ += r.use.tokens.output;
        return;
    }
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = size_t(r.use.digest.hi) & mask;; i = (i + 1) & mask) {
        uintptr_t& s = slots_[i];
        if (!s) {
            s = reinterpret_cast<uintptr_t>(&r.use);
            ++size_;
            count(r.use, true);
            return;
        }
        if (!(use_at(s).digest == r.use.digest)) continue;
        count(use_at(s), false);
        if (s & kMulti) {
            Multi& m = multi_at(s);
            m.refs.push_back(&r.use);
            raise_to(m.merged, r.use);
        } else {
            s = new_multi(*reinterpret_cast<const ResponseUse*>(s), r.use);
        }
        count(use_at(s), true);
        return;
    }
}

void RecordFold::remove(const CountedRecord& r) {
    if (anonymous(r)) {
        anonymous_in_ -= r.use.tokens.input, anonymous_out_ -= r.use.tokens.output;
        return;
    }
    const size_t i = find(r.use.digest);
    if (i == slots_.size()) return;
    uintptr_t& s = slots_[i];
    count(use_at(s), false);
    if (!(s & kMulti)) {
        erase_slot(i);
        return;
    }
    Multi& m = multi_at(s);
    std::erase(m.refs, &r.use);
    if (m.refs.size() == 1) {
        const ResponseUse* only = m.refs.front();
        free_multi(s);
        s = reinterpret_cast<uintptr_t>(only);
    } else {
        m.merged = *m.refs.front();
        for (const ResponseUse* u : m.refs) raise_to(m.merged, *u);
    }
    count(use_at(s), true);
}

int64_t RecordFold::earliest_inside(std::span<const CountedRecord> records) const {
    int64_t earliest = kAlwaysInWindow;
    for (const auto& r : records)
        if (r.time_ms >= cutoff_) earliest = std::min(earliest, r.time_ms);
    return earliest;
}

void RecordFold::add_file(std::span<const CountedRecord> records) {
    for (const auto& r : records)
        if (r.time_ms >= cutoff_) add(r);
    if (!track_edge_ || records.empty()) return;
    // A record that every window holds never leaves: such files need no entry.
    const int64_t earliest = earliest_inside(records);
    if (earliest == kAlwaysInWindow) return;
    edge_.emplace(earliest, records.data());
    files_[records.data()] = {earliest, records.size()};
}

void RecordFold::remove_file(std::span<const CountedRecord> records) {
    for (const auto& r : records)
        if (r.time_ms >= cutoff_) remove(r);
    if (!track_edge_ || records.empty()) return;
    if (const auto it = files_.find(records.data()); it != files_.end()) {
        edge_.erase({it->second.first, records.data()});
        files_.erase(it);
    }
}

bool RecordFold::advance(int64_t cutoff_ms) {
    if (cutoff_ms < cutoff_) return false;
    while (!edge_.empty() && edge_.begin()->first < cutoff_ms) {
        const CountedRecord* data = edge_.begin()->second;
        edge_.erase(edge_.begin());
        auto it = files_.find(data);
        const std::span<const CountedRecord> records(data, it->second.second);
        int64_t earliest = kAlwaysInWindow;
        for (const auto& r : records) {
            if (r.time_ms < cutoff_) continue;
            if (r.time_ms < cutoff_ms)
                remove(r);
            else
                earliest = std::min(earliest, r.time_ms);
        }
        if (earliest == kAlwaysInWindow) {
            files_.erase(it);
        } else {
            it->second.first = earliest;
            edge_.emplace(earliest, data);
        }
    }
    cutoff_ = cutoff_ms;
    return true;
}

TokenTotals RecordFold::totals() const {
    return {saturated(in_ + anonymous_in_), saturated(out_ + anonymous_out_)};
}

std::vector<RecordFold::PriceSums> RecordFold::by_price() const {
    std::vector<PriceSums> out;
    for (const auto& [price, s] : prices_)
        if (s.uncached || s.cached || s.output)
            out.push_back({price, saturated(s.uncached), saturated(s.cached), saturated(s.output)});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.price < b.price; });
    return out;
}

}  // namespace ledgerlark::local_usage
