#pragma once
// The Codex CLI's turns priced by the model in effect: per price-list entry the
// uncached input, cached input and output of the counted turns are summed as
// integers, and the cost is worked out once at the end in list order, so that it
// does not depend on the order of files or threads.
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prices/price_list.hpp"

namespace ledgerlark::local_usage {

inline constexpr std::string_view kCodexDefaultModel = "gpt-5";

class CodexPricing {
public:
    // `list`: the OpenAI prices (the bundled list when not given).
    CodexPricing();
    explicit CodexPricing(std::span<const prices::PriceEntry> list);

    // The entry a model id is priced by; an id the list does not know is priced
    // as gpt-5 and named once per scan in a DEBUG line. Thread-safe.
    uint32_t index_of(std::string_view model);
    uint32_t default_index() const { return default_; }

    // Adds one turn's figures (the cached part is within `input`).
    struct Sums {
        uint64_t uncached = 0, cached = 0, output = 0;
    };
    void add(std::vector<Sums>& sums, uint32_t index, uint64_t input, uint64_t cached, uint64_t output) const;
    double cost(const std::vector<Sums>& sums) const;
    size_t size() const { return list_.size(); }
    // A digest of the list's model ids in order: the price indexes kept between
    // reads mean the same models only while it is unchanged.
    uint64_t fingerprint() const;

private:
    std::span<const prices::PriceEntry> list_;
    uint32_t default_ = 0;
    std::mutex mutex_;
    std::set<std::string, std::less<>> unknown_;
};

}  // namespace ledgerlark::local_usage
