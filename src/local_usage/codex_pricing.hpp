#pragma once
// The Codex CLI's turns priced by the model in effect: per price-list entry the
// uncached input, cached input and output of the counted turns are summed as
// integers, and the cost is worked out once at the end in list order, so that it
// does not depend on the order of files or threads. A model the list does not
// know has no price: its tokens count, and the cost leaves them out and names it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "local_usage/lookback.hpp"
#include "local_usage/model_names.hpp"
#include "prices/price_list.hpp"

namespace ledgerlark::local_usage {

// The model of a session that names none (files from before turn_context).
inline constexpr std::string_view kCodexDefaultModel = "gpt-5";

class CodexPricing {
public:
    // `list`: the OpenAI prices (the bundled list when not given); `unpriced`:
    // where models without a price are numbered (kept with the records, so
    // loaded before this is made; this object's own when not given).
    CodexPricing();
    explicit CodexPricing(ModelNames& unpriced);
    CodexPricing(std::span<const prices::PriceEntry> list, ModelNames* unpriced = nullptr);

    // What a turn of `model` carries: its price-list entry, or a number of its
    // own when it has no price. Thread-safe.
    uint32_t index_of(std::string_view model);
    uint32_t default_index() const { return default_; }

    // Adds one turn's figures (the cached part is within `input`).
    struct Sums {
        uint64_t uncached = 0, cached = 0, output = 0;
    };
    void add(std::vector<Sums>& sums, uint32_t index, uint64_t input, uint64_t cached, uint64_t output) const;
    // The cost of the priced turns.
    double cost(const std::vector<Sums>& sums) const;
    // The models without a price whose tokens `sums` holds, most tokens first
    // (of equal tokens by name), each named once per process in a WARN line.
    std::vector<UnpricedTokens> unpriced(const std::vector<Sums>& sums) const;
    size_t size() const { return list_.size(); }
    // A digest of the list's model ids in order: the price indexes kept between
    // reads mean the same models only while it is unchanged.
    static uint64_t fingerprint(std::span<const prices::PriceEntry> list);

private:
    std::span<const prices::PriceEntry> list_;
    ModelNames own_;
    ModelNames& unpriced_;
    uint32_t default_ = 0;
};

}  // namespace ledgerlark::local_usage
