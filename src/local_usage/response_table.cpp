#include "local_usage/response_table.hpp"

#include <algorithm>
#include <cstring>

namespace ledgerlark::local_usage {
namespace {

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

}  // namespace ledgerlark::local_usage
