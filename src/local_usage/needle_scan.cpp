#include "local_usage/needle_scan.hpp"

#include <immintrin.h>
#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "local_usage/utf8_blocks.hpp"

namespace ledgerlark::local_usage {
namespace {

bool matches_at(std::string_view text, size_t pos, const Needle& n) {
    if (pos + n.size() > text.size() || std::memcmp(text.data() + pos, n.text.data(), n.text.size()) != 0)
        return false;
    if (!n.class_hi) return true;
    const char c = text[pos + n.text.size()];
    return c >= n.class_lo && c <= n.class_hi;
}

// Visits hits in order from `from`; stops at the first the callback accepts.
template <class Visit>
__attribute__((target("avx2"))) bool avx2_scan(std::string_view text, size_t from,
                                               const std::vector<Needle>& needles, size_t longest,
                                               Visit&& visit) {
    const char* p = text.data();
    const size_t n = text.size();
    // The last byte of a needle is compared as a range [lo, hi]: unsigned
    // (x - lo) <= (hi - lo), i.e. min(x - lo, hi - lo) == x - lo.
    __m256i first[4], second[4], lo[4], span[4];
    const size_t count = needles.size();
    for (size_t k = 0; k < count; ++k) {
        const Needle& nk = needles[k];
        first[k] = _mm256_set1_epi8(nk.text[0]);
        second[k] = _mm256_set1_epi8(nk.text[1]);
        const char l = nk.class_hi ? nk.class_lo : nk.text.back();
        const char h = nk.class_hi ? nk.class_hi : nk.text.back();
        lo[k] = _mm256_set1_epi8(l);
        span[k] = _mm256_set1_epi8(char(h - l));
    }
    size_t i = from;
    // Every load of the block at i reaches at most i + longest - 1 + 31.
    while (i + longest + 31 <= n) {
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        uint32_t mask = 0;
        uint32_t per[4];
        for (size_t k = 0; k < count; ++k) {
            const __m256i bl =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + needles[k].size() - 1));
            const __m256i d = _mm256_sub_epi8(bl, lo[k]);
            const __m256i in_range = _mm256_cmpeq_epi8(_mm256_min_epu8(d, span[k]), d);
            const __m256i m = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(b0, first[k]),
                                                                _mm256_cmpeq_epi8(b1, second[k])),
                                               in_range);
            per[k] = uint32_t(_mm256_movemask_epi8(m));
            mask |= per[k];
        }
        while (mask) {
            const unsigned bit = unsigned(__builtin_ctz(mask));
            mask &= mask - 1;
            for (size_t k = 0; k < count; ++k)
                if ((per[k] >> bit & 1) && matches_at(text, i + bit, needles[k]) && visit(NeedleSet::Hit{i + bit, k}))
                    return true;
        }
        i += 32;
    }
    for (; i < n; ++i)
        for (size_t k = 0; k < count; ++k)
            if (text[i] == needles[k].text[0] && matches_at(text, i, needles[k]) && visit(NeedleSet::Hit{i, k}))
                return true;
    return false;
}

// 64 bytes from p + at, with zeros for the bytes outside [0, n). Masked-off bytes
// are never read, so this may reach before or past the text.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i load_inside(const char* p, size_t n, ptrdiff_t at) {
    uint64_t lanes = ~uint64_t(0);
    if (at < 0) lanes <<= -at;
    const ptrdiff_t room = ptrdiff_t(n) - at;
    if (room <= 0) return _mm512_setzero_si512();
    if (room < 64) lanes &= (uint64_t(1) << room) - 1;
    return _mm512_maskz_loadu_epi8(lanes, reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + at));
}

// The needles' bytes for the 64-byte search.
struct Avx512Needles {
    __m512i first[4], second[4], lo[4], span[4];
    size_t last_at[4];
    size_t count = 0;

    __attribute__((target("avx512f,avx512bw"))) explicit Avx512Needles(const std::vector<Needle>& needles) {
        count = needles.size();
        for (size_t k = 0; k < count; ++k) {
            const Needle& nk = needles[k];
            first[k] = _mm512_set1_epi8(nk.text[0]);
            second[k] = _mm512_set1_epi8(nk.text[1]);
            const char l = nk.class_hi ? nk.class_lo : nk.text.back();
            const char h = nk.class_hi ? nk.class_hi : nk.text.back();
            lo[k] = _mm512_set1_epi8(l);
            span[k] = _mm512_set1_epi8(char(h - l));
            last_at[k] = nk.size() - 1;
        }
    }
};

// The 64 bytes at p + at; kInner when all of them lie inside the text, else the
// bytes outside read as zeros.
template <bool kInner>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i block_at(const char* p, size_t n, size_t i,
                                                                   ptrdiff_t offset) {
    if constexpr (kInner) return _mm512_loadu_si512(p + i + offset);
    return load_inside(p, n, ptrdiff_t(i) + offset);
}

// One block at i: the candidate positions of each needle in `per` (bit b: i + b),
// their union returned; with kCheckUtf8 the block's UTF-8 error bits added to
// `errors`.
template <bool kCheckUtf8, bool kInner, size_t kCount>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline uint64_t scan_block(const Avx512Needles& nd, const char* p,
                                                                       size_t n, size_t i, uint64_t (&per)[4],
                                                                       __m512i& errors) {
    const __m512i cur = block_at<kInner>(p, n, i, 0);
    if constexpr (kCheckUtf8) {
        const __m512i prev3 = block_at<kInner>(p, n, i, -3);
        // A block whose bytes and the three before are all ASCII cannot be wrong.
        if (_mm512_movepi8_mask(_mm512_or_si512(cur, prev3)) != 0)
            errors = _mm512_or_si512(errors, utf8_blocks::block_errors(cur, block_at<kInner>(p, n, i, -1),
                                                                       block_at<kInner>(p, n, i, -2), prev3));
    }
    const __m512i next = block_at<kInner>(p, n, i, 1);
    uint64_t mask = 0;
    for (size_t k = 0; k < kCount; ++k) {
        const __m512i d = _mm512_sub_epi8(block_at<kInner>(p, n, i, ptrdiff_t(nd.last_at[k])), nd.lo[k]);
        per[k] = _mm512_cmpeq_epi8_mask(cur, nd.first[k]) & _mm512_cmpeq_epi8_mask(next, nd.second[k]) &
                 _mm512_cmple_epu8_mask(d, nd.span[k]);
        mask |= per[k];
    }
    return mask;
}

// The needle search of avx2_scan over 64 bytes at a time; with kCheckUtf8 it
// also checks the text's UTF-8 on the same loads. Returns {true, not_done} at the
// first hit the visitor accepts. The count of needles is fixed at compile time so
// that their vectors stay in registers.
template <bool kCheckUtf8, size_t kCount, class Visit>
__attribute__((target("avx512f,avx512bw"))) NeedleSet::CheckedHit avx512_scan_n(std::string_view text,
                                                                              const std::vector<Needle>& needles,
                                                                              size_t longest, Visit& visit) {
    const char* p = text.data();
    const size_t n = text.size();
    const Avx512Needles nd(needles);
    __m512i errors = _mm512_setzero_si512();
    uint64_t per[4];
    // Visits the block's candidates in order; true when one was accepted.
    const auto accepted = [&](size_t i, uint64_t mask) {
        while (mask) {
            const unsigned bit = unsigned(__builtin_ctzll(mask));
            mask &= mask - 1;
            for (size_t k = 0; k < kCount; ++k)
                if ((per[k] >> bit & 1) && matches_at(text, i + bit, needles[k]) && visit(NeedleSet::Hit{i + bit, k}))
                    return true;
        }
        return false;
    };
    // The first block and those near the end load through masks; the blocks
    // between (three bytes back and the longest needle's reach ahead inside the
    // text) load plainly. With the check the blocks go up to i == n: when n is a
    // multiple of 64 the last is all zeros, the byte after the text that shows a
    // character cut off at its end.
    const size_t blocks_end = kCheckUtf8 ? n + 1 : n;
    for (size_t i = 0; i < blocks_end; i += 64) {
        const bool inner = i >= 64 && i + longest + 63 <= n;
        const uint64_t mask = inner ? scan_block<kCheckUtf8, true, kCount>(nd, p, n, i, per, errors)
                                    : scan_block<kCheckUtf8, false, kCount>(nd, p, n, i, per, errors);
        if (mask && accepted(i, mask)) return {true, Utf8Check::not_done};
    }
    if constexpr (!kCheckUtf8) return {false, Utf8Check::not_done};
    const bool valid = _mm512_test_epi8_mask(errors, errors) == 0;
    return {false, valid ? Utf8Check::valid : Utf8Check::invalid};
}

template <bool kCheckUtf8, class Visit>
NeedleSet::CheckedHit avx512_scan(std::string_view text, const std::vector<Needle>& needles, size_t longest,
                                  Visit&& visit) {
    switch (needles.size()) {
        case 1: return avx512_scan_n<kCheckUtf8, 1>(text, needles, longest, visit);
        case 2: return avx512_scan_n<kCheckUtf8, 2>(text, needles, longest, visit);
        case 3: return avx512_scan_n<kCheckUtf8, 3>(text, needles, longest, visit);
        default: return avx512_scan_n<kCheckUtf8, 4>(text, needles, longest, visit);
    }
}

// Without AVX2: one library search per needle, the earliest hit wins.
NeedleSet::Hit plain_find(std::string_view text, size_t from, const std::vector<Needle>& needles) {
    NeedleSet::Hit best;
    for (size_t k = 0; k < needles.size(); ++k) {
        size_t pos = text.find(needles[k].text, from);
        while (pos != std::string_view::npos && !matches_at(text, pos, needles[k]))
            pos = text.find(needles[k].text, pos + 1);
        if (pos < best.pos) best = {pos, k};
    }
    return best;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
const bool kHaveAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");

}  // namespace

NeedleSet::NeedleSet(std::vector<Needle> needles) : needles_(std::move(needles)) {
    if (needles_.empty() || needles_.size() > 4) throw std::invalid_argument("NeedleSet: 1 to 4 needles");
    for (const auto& n : needles_) {
        if (n.text.size() < 2) throw std::invalid_argument("NeedleSet: needles have at least 2 bytes");
        longest_ = std::max(longest_, n.size());
    }
}

NeedleSet::Hit NeedleSet::find(std::string_view text, size_t from) const {
    if (from >= text.size()) return {};
    if (!kHaveAvx2) return plain_find(text, from, needles_);
    Hit found;
    avx2_scan(text, from, needles_, longest_, [&](Hit h) {
        found = h;
        return true;
    });
    return found;
}

bool NeedleSet::scan(std::string_view text, Callback cb, void* ctx) const {
    if (kHaveAvx512) return avx512_scan<false>(text, needles_, longest_, [&](Hit h) { return cb(ctx, h); }).hit;
    if (kHaveAvx2) return avx2_scan(text, 0, needles_, longest_, [&](Hit h) { return cb(ctx, h); });
    for (size_t from = 0;;) {
        const Hit h = plain_find(text, from, needles_);
        if (h.pos == std::string_view::npos) return false;
        if (cb(ctx, h)) return true;
        from = h.pos + 1;
    }
}

NeedleSet::CheckedHit NeedleSet::scan_checked(std::string_view text, Callback cb, void* ctx) const {
    if (kHaveAvx512) return avx512_scan<true>(text, needles_, longest_, [&](Hit h) { return cb(ctx, h); });
    // Two passes: the search, then the check when the search read to the end.
    if (scan(text, cb, ctx)) return {true, Utf8Check::not_done};
    const bool valid = text.empty() || simdjson::validate_utf8(text.data(), text.size());
    return {false, valid ? Utf8Check::valid : Utf8Check::invalid};
}

}  // namespace ledgerlark::local_usage
