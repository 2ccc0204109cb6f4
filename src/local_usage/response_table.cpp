#include "local_usage/response_table.hpp"

#include <algorithm>
#include <cstring>

namespace ledgerlark::local_usage {
namespace {

constexpr size_t kInitialSlots = 1024;

constexpr uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// The finaliser of a well-known 64-bit mixer: every input bit reaches every
// output bit.
constexpr uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Two 64-bit lanes with their own constants over the same words.
struct Hasher {
    uint64_t a = 0x9e3779b97f4a7c15ULL;
    uint64_t b = 0xc2b2ae3d27d4eb4fULL;
    void word(uint64_t w) {
        a = rotl(a ^ mix(w), 27) * 0x87c37b91114253d5ULL + b;
        b = rotl(b ^ mix(w + 0x52dce729ULL), 31) * 0x4cf5ad432745937fULL + a;
    }
    void bytes(std::string_view s) {
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            word(w);
        }
        uint64_t tail = 0;
        if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
        word(tail ^ (uint64_t(s.size() - i) << 56));
    }
};

}  // namespace

ResponseDigest digest_response(std::string_view message_id, std::string_view request_id) {
    Hasher h;
    h.word(message_id.size());
    h.bytes(message_id);
    h.word(request_id.size());
    h.bytes(request_id);
    ResponseDigest d{mix(h.a ^ rotl(h.b, 17)), mix(h.b + h.a)};
    d.lo |= 1;  // never all zero: that marks a free slot
    return d;
}

ResponseDigest digest_record(std::string_view text, std::span<const uint64_t> figures) {
    Hasher h;
    h.word(text.size());
    h.bytes(text);
    h.word(figures.size());
    for (uint64_t f : figures) h.word(f);
    ResponseDigest d{mix(h.a ^ rotl(h.b, 19)), mix(h.b + h.a + 0x2545f4914f6cdd1dULL)};
    d.lo |= 1;
    return d;
}

struct ResponseTable::Slot {
    ResponseUse use;  // digest all zero when free
};

const ResponseUse& ResponseTable::slot_use(size_t i) const { return slots_[i].use; }

ResponseTable::ResponseTable() = default;
ResponseTable::~ResponseTable() = default;

void ResponseTable::insert(const ResponseUse& use) {
    const size_t mask = capacity_ - 1;
    for (size_t i = size_t(use.digest.hi) & mask;; i = (i + 1) & mask) {
        ResponseUse& s = slots_[i].use;
        if (s.digest == ResponseDigest{}) {
            s = use;
            ++size_;
            return;
        }
        if (s.digest == use.digest) {
            s.tokens.input = std::max(s.tokens.input, use.tokens.input);
            s.tokens.output = std::max(s.tokens.output, use.tokens.output);
            s.cached = std::max(s.cached, use.cached);
            s.price = std::max(s.price, use.price);
            return;
        }
    }
}

void ResponseTable::grow() {
    auto old = std::move(slots_);
    const size_t old_capacity = capacity_;
    capacity_ = old_capacity ? old_capacity * 2 : kInitialSlots;
    slots_ = std::make_unique<Slot[]>(capacity_);
    size_ = 0;
    for (size_t i = 0; i < old_capacity; ++i)
        if (!(old[i].use.digest == ResponseDigest{})) insert(old[i].use);
}

void ResponseTable::merge(std::span<const ResponseUse> uses) {
    if (uses.empty()) return;
    std::lock_guard lock(mutex_);
    for (const auto& use : uses) {
        if ((size_ + 1) * 2 > capacity_) grow();  // at most half full
        insert(use);
    }
}

TokenTotals ResponseTable::totals() const {
    std::lock_guard lock(mutex_);
    TokenTotals sum;
    for (size_t i = 0; i < capacity_; ++i)
        if (!(slots_[i].use.digest == ResponseDigest{})) sum.add(slots_[i].use.tokens);
    return sum;
}

size_t ResponseTable::responses() const {
    std::lock_guard lock(mutex_);
    return size_;
}

}  // namespace ledgerlark::local_usage
