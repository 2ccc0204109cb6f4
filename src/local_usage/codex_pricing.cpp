#include "local_usage/codex_pricing.hpp"

#include <algorithm>

#include "local_usage/lookback.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/response_table.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

// Marks the number of a model without a price, so that it never reads as an
// entry of the list.
constexpr uint32_t kUnpricedMark = uint32_t(1) << 31;

}  // namespace

CodexPricing::CodexPricing() : CodexPricing(prices::bundled_prices().openai) {}

CodexPricing::CodexPricing(ModelNames& unpriced) : CodexPricing(prices::bundled_prices().openai, &unpriced) {}

CodexPricing::CodexPricing(std::span<const prices::PriceEntry> list, ModelNames* unpriced)
    : list_(list), unpriced_(unpriced ? *unpriced : own_) {
    default_ = index_of(kCodexDefaultModel);
}

uint32_t CodexPricing::index_of(std::string_view model) {
    if (const auto* e = prices::find_model_price(list_, model)) return uint32_t(e - list_.data());
    return kUnpricedMark | unpriced_.number_of(model);
}

void CodexPricing::add(std::vector<Sums>& sums, uint32_t index, uint64_t input, uint64_t cached,
                       uint64_t output) const {
    // After the list: one slot per model without a price.
    const bool priced = !(index & kUnpricedMark);
    const size_t slot = priced ? index : list_.size() + (index & ~kUnpricedMark);
    if (priced ? index >= list_.size() : slot - list_.size() >= unpriced_.size()) return;
    if (sums.size() <= slot) sums.resize(slot + 1);
    auto& s = sums[slot];
    if (cached > input) cached = input;
    s.uncached = add_tokens(s.uncached, input - cached);
    s.cached = add_tokens(s.cached, cached);
    s.output = add_tokens(s.output, output);
}

uint64_t CodexPricing::fingerprint(std::span<const prices::PriceEntry> list) {
    std::string ids;
    for (const auto& e : list) ids += e.model_id, ids += '\n';
    const uint64_t figures[] = {list.size()};
    const auto d = digest_record(ids, figures);
    return d.hi ^ d.lo;
}

double CodexPricing::cost(const std::vector<Sums>& sums) const {
    double usd = 0;
    for (size_t i = 0; i < sums.size() && i < list_.size(); ++i) {
        const auto& p = list_[i];
        usd += (double(sums[i].uncached) * p.input_per_mtok + double(sums[i].cached) * p.cached_input_price() +
                double(sums[i].output) * p.output_per_mtok) / 1'000'000;
    }
    return usd;
}

std::vector<UnpricedTokens> CodexPricing::unpriced(const std::vector<Sums>& sums) const {
    std::vector<UnpricedTokens> out;
    for (size_t i = list_.size(); i < sums.size(); ++i) {
        const auto& s = sums[i];
        const uint64_t tokens = add_tokens(add_tokens(s.uncached, s.cached), s.output);
        const auto number = uint32_t(i - list_.size());
        const auto name = unpriced_.name(number);
        if (tokens == 0 || !name) continue;
        if (unpriced_.first_notice(number))
            log::get(kLogTarget).warn("codex lookback: no price for model {}; the cost leaves out its {} tokens", *name,
                                      tokens);
        out.push_back({*name, tokens});
    }
    std::sort(out.begin(), out.end(), [](const UnpricedTokens& a, const UnpricedTokens& b) {
        return a.tokens != b.tokens ? a.tokens > b.tokens : a.model < b.model;
    });
    return out;
}

}  // namespace ledgerlark::local_usage
