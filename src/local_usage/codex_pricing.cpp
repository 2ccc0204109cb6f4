#include "local_usage/codex_pricing.hpp"

#include <algorithm>
#include <tuple>

#include "local_usage/lookback.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/response_table.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {
namespace {

// Marks the number of a model without a price, so that it never reads as an
// entry of the list.
constexpr uint32_t kUnpricedMark = uint32_t(1) << 31;
// Marks a priced turn billed at its row's long-context rates.
constexpr uint32_t kLongContextMark = uint32_t(1) << 30;

}  // namespace

CodexPricing::CodexPricing() : CodexPricing(prices::bundled_prices().openai) {}

CodexPricing::CodexPricing(ModelNames& unpriced) : CodexPricing(prices::bundled_prices().openai, &unpriced) {}

CodexPricing::CodexPricing(std::span<const prices::PriceEntry> list, ModelNames* unpriced)
    : list_(list), group_(list.size()), unpriced_(unpriced ? *unpriced : own_) {
    // Each model's rows once, in list order.
    for (size_t i = 0; i < list_.size(); ++i) {
        bool first = true;
        for (size_t j = 0; j < i && first; ++j) first = list_[j].model_id != list_[i].model_id;
        if (!first) continue;
        const auto begin = uint32_t(model_rows_.size());
        for (size_t j = i; j < list_.size(); ++j)
            if (list_[j].model_id == list_[i].model_id) {
                model_rows_.push_back(uint32_t(j));
                spans_.push_back({list_[j].from_ms(), list_[j].until_ms()});
            }
        const auto count = uint32_t(model_rows_.size()) - begin;
        for (uint32_t k = begin; k < begin + count; ++k) group_[model_rows_[k]] = {begin, count};
    }
    default_ = index_of(kCodexDefaultModel);
}

uint32_t CodexPricing::index_of(std::string_view model) {
    if (const auto* e = prices::find_model_price(list_, model)) return uint32_t(e - list_.data());
    return kUnpricedMark | unpriced_.number_of(model);
}

uint32_t CodexPricing::price_of_turn(uint32_t model_index, int64_t time_ms, uint64_t request_input) const {
    if ((model_index & kUnpricedMark) || model_index >= list_.size()) return model_index;
    const auto [begin, count] = group_[model_index];
    const size_t k = prices::row_in_effect(std::span(spans_).subspan(begin, count), time_ms);
    const uint32_t row = k < count ? model_rows_[begin + k] : model_index;
    const auto& rates = list_[row].long_context;
    return rates && request_input > rates->above_input_tokens ? row | kLongContextMark : row;
}

void CodexPricing::add(std::vector<Sums>& sums, uint32_t index, uint64_t input, uint64_t cached,
                       uint64_t output) const {
    // After the list: one slot per model without a price.
    const bool priced = !(index & kUnpricedMark);
    const bool long_context = priced && (index & kLongContextMark);
    if (priced) index &= ~kLongContextMark;
    const size_t slot = priced ? index : list_.size() + (index & ~kUnpricedMark);
    if (priced ? index >= list_.size() : slot - list_.size() >= unpriced_.size()) return;
    if (sums.size() <= slot) sums.resize(slot + 1);
    auto& s = sums[slot];
    if (cached > input) cached = input;
    auto [uncached_sum, cached_sum, output_sum] =
        long_context ? std::tie(s.long_uncached, s.long_cached, s.long_output) : std::tie(s.uncached, s.cached, s.output);
    uncached_sum = add_tokens(uncached_sum, input - cached);
    cached_sum = add_tokens(cached_sum, cached);
    output_sum = add_tokens(output_sum, output);
}

uint64_t CodexPricing::fingerprint(std::span<const prices::PriceEntry> list) {
    std::string ids;
    for (const auto& e : list) {
        ids += e.model_id, ids += '\n', ids += e.effective_date, ids += '\n', ids += e.end_date.value_or(""),
            ids += '\n';
        if (e.long_context) ids += std::to_string(e.long_context->above_input_tokens);
        ids += '\n';
    }
    const uint64_t figures[] = {list.size()};
    const auto d = digest_record(ids, figures);
    return d.hi ^ d.lo;
}

double CodexPricing::cost(const std::vector<Sums>& sums) const {
    double usd = 0;
    for (size_t i = 0; i < sums.size() && i < list_.size(); ++i) {
        const auto& p = list_[i];
        const auto& s = sums[i];
        usd += (double(s.uncached) * p.input_per_mtok + double(s.cached) * p.cached_input_price() +
                double(s.output) * p.output_per_mtok) / 1'000'000;
        if (const auto& l = p.long_context)
            usd += (double(s.long_uncached) * l->input_per_mtok + double(s.long_cached) * l->cached_input_per_mtok +
                    double(s.long_output) * l->output_per_mtok) / 1'000'000;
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
