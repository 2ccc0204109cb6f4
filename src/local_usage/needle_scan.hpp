#pragma once
// Finding a few short byte strings in long lines, for the exact shortcut that
// passes over lines which cannot name a member a reader needs. Vectorised: the
// first, second and last byte of each needle are compared 32 bytes at a
// time (AVX2) and only the candidates are checked in full.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerlark::local_usage {

class NeedleSet {
public:
    // Each needle has at least 2 bytes; at most 4 needles.
    explicit NeedleSet(std::vector<std::string> needles);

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
        return scan(text, [](void* ctx, Hit h) { return (*static_cast<OnHit*>(ctx))(h); }, &on_hit);
    }

    const std::string& needle(size_t i) const { return needles_[i]; }

private:
    using Callback = bool (*)(void*, Hit);
    bool scan(std::string_view text, Callback cb, void* ctx) const;

    std::vector<std::string> needles_;
    size_t longest_ = 0;
};

}  // namespace ledgerlark::local_usage
