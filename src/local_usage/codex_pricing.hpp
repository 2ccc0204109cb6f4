#pragma once
// The Codex CLI's turns priced by the model in effect, at the price of their
// day: each turn carries the price-list row that held at its time (the list keeps
// a row per price a model had), marked when the request's own input was above the
// row's long-context threshold, which bills the whole request at those rates.
// Per row the uncached input, cached input and output of the counted turns are
// summed as integers, and the cost is worked out once at the end in list order,
// so that it does not depend on the order of files or threads. A model the list
// does not know has no price: its tokens count, and the cost leaves them out and
// names it.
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

    // What names `model`'s prices: its newest price-list row, or a number of its
    // own when it has no price. Thread-safe.
    uint32_t index_of(std::string_view model);
    uint32_t default_index() const { return default_; }
    // What a turn of the model `model_index` names carries: the row in effect at
    // `time_ms` (see prices::price_at), marked as long-context when that row has
    // long-context rates and `request_input` (the request's own input tokens) is
    // above their threshold. A model without a price keeps its number.
    uint32_t price_of_turn(uint32_t model_index, int64_t time_ms, uint64_t request_input) const;

    // Adds one turn's figures (the cached part is within `input`).
    struct Sums {
        uint64_t uncached = 0, cached = 0, output = 0;
        uint64_t long_uncached = 0, long_cached = 0, long_output = 0;  // at the long-context rates
    };
    void add(std::vector<Sums>& sums, uint32_t index, uint64_t input, uint64_t cached, uint64_t output) const;
    // The cost of the priced turns.
    double cost(const std::vector<Sums>& sums) const;
    // The models without a price whose tokens `sums` holds, most tokens first
    // (of equal tokens by name), each named once per process in a WARN line.
    std::vector<UnpricedTokens> unpriced(const std::vector<Sums>& sums) const;
    size_t size() const { return list_.size(); }
    // A digest of the list's model ids, dates and long-context thresholds in
    // order: the price indexes kept between reads mean the same rows only while
    // it is unchanged.
    static uint64_t fingerprint(std::span<const prices::PriceEntry> list);

private:
    std::span<const prices::PriceEntry> list_;
    // Per row: the first and the number of its model's rows in `model_rows_`.
    std::vector<std::pair<uint32_t, uint32_t>> group_;
    std::vector<uint32_t> model_rows_;
    std::vector<prices::PriceSpan> spans_;  // beside model_rows_
    ModelNames own_;
    ModelNames& unpriced_;
    uint32_t default_ = 0;
};

}  // namespace ledgerlark::local_usage
