#pragma once
// Finding a few short byte strings in long lines, for the exact shortcut that
// passes over lines which cannot name a member a reader needs. Vectorised: the
// first, second and last byte of each needle are compared 32 bytes at a
// time (AVX2) and only the candidates are checked in full.
//
// A needle may end in a byte class ("\u00" then one of '4'..'7'), so that
// frequent near misses (colour escapes such as \u001b) cost nothing.
//
// The checked search also checks the text's UTF-8 in the same pass (64 bytes at a
// time with AVX-512BW), for callers that would otherwise read every byte twice.
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ledgerlark::local_usage {

struct Needle {
    std::string text;
    char class_lo = 0, class_hi = 0;  // with class_hi set: one more byte in [lo, hi]
    Needle(const char* t) : text(t) {}
    Needle(std::string t) : text(std::move(t)) {}
    Needle(std::string t, char lo, char hi) : text(std::move(t)), class_lo(lo), class_hi(hi) {}
    size_t size() const { return text.size() + (class_hi ? 1 : 0); }
};

// What a checked search found out about the text's UTF-8: `not_done` when it
// stopped at an accepted hit before the end.
enum class Utf8Check { not_done, valid, invalid };

class NeedleSet {
public:
    // Each needle has at least 2 bytes of text; at most 4 needles.
    explicit NeedleSet(std::vector<Needle> needles);

    struct Hit {
        size_t pos = std::string_view::npos;  // npos: none
        size_t needle = 0;                     // index into the needles
    };
    // The first occurrence of any needle at or after `from`.
    Hit find(std::string_view text, size_t from = 0) const;

    // Calls `on_hit(hit)` for every occurrence in order until it returns true;
    // returns whether one did. Cheaper than calling find() again after each hit.
    template <class OnHit>
    bool any_hit(std::string_view text, OnHit&& on_hit) const {
        return scan(text, trampoline<std::remove_reference_t<OnHit>>, &on_hit);
    }

    struct CheckedHit {
        bool hit = false;  // as any_hit() returns
        Utf8Check utf8 = Utf8Check::not_done;
    };
    // As any_hit(), and when no hit is accepted also whether the whole text is
    // valid UTF-8.
    template <class OnHit>
    CheckedHit any_hit_checked(std::string_view text, OnHit&& on_hit) const {
        return scan_checked(text, trampoline<std::remove_reference_t<OnHit>>, &on_hit);
    }

    const Needle& needle(size_t i) const { return needles_[i]; }

private:
    using Callback = bool (*)(void*, Hit);
    template <class F>
    static bool trampoline(void* ctx, Hit h) {
        return (*static_cast<F*>(ctx))(h);
    }
    bool scan(std::string_view text, Callback cb, void* ctx) const;
    CheckedHit scan_checked(std::string_view text, Callback cb, void* ctx) const;

    std::vector<Needle> needles_;
    size_t longest_ = 0;
};

}  // namespace ledgerlark::local_usage
