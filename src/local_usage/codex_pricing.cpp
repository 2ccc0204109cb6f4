#include "local_usage/codex_pricing.hpp"

#include "local_usage/lookback.hpp"
#include "local_usage/parallel_scan.hpp"
#include "local_usage/response_table.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::local_usage {

CodexPricing::CodexPricing() : CodexPricing(prices::bundled_prices().openai) {}

CodexPricing::CodexPricing(std::span<const prices::PriceEntry> list) : list_(list) {
    if (const auto* e = prices::find_model_price(list_, kCodexDefaultModel)) default_ = uint32_t(e - list_.data());
}

uint32_t CodexPricing::index_of(std::string_view model) {
    if (const auto* e = prices::find_model_price(list_, model)) return uint32_t(e - list_.data());
    std::lock_guard lock(mutex_);
    if (unknown_.insert(std::string(model)).second)
        log::get(kLogTarget).debug("codex lookback: unknown model {}, priced as {}", model, kCodexDefaultModel);
    return default_;
}

void CodexPricing::add(std::vector<Sums>& sums, uint32_t index, uint64_t input, uint64_t cached,
                       uint64_t output) const {
    if (list_.empty()) return;
    if (sums.size() < list_.size()) sums.resize(list_.size());
    auto& s = sums[index < list_.size() ? index : default_];
    if (cached > input) cached = input;
    s.uncached = add_tokens(s.uncached, input - cached);
    s.cached = add_tokens(s.cached, cached);
    s.output = add_tokens(s.output, output);
}

uint64_t CodexPricing::fingerprint() const {
    std::string ids;
    for (const auto& e : list_) ids += e.model_id, ids += '\n';
    const uint64_t figures[] = {list_.size(), default_};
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

}  // namespace ledgerlark::local_usage
