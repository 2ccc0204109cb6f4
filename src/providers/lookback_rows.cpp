#include <algorithm>

#include "providers/lookback_rows.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kLookbackMarker = "_lookback_";
// One row per model without a price: its name follows the colon, its tokens
// (counted, not priced) are the value.
constexpr std::string_view kUnpricedSuffix = "_lookback_unpriced_tokens:";
constexpr std::string_view kWindowSuffix = "_lookback_window_days";

QuotaSnapshot lookback_row(std::string_view provider_id, std::string_view suffix, double value) {
    QuotaSnapshot row;
    row.provider_id = std::string(provider_id);
    row.quota_type = std::string(provider_id) + std::string(suffix);
    row.used = value;
    return row;
}

}  // namespace

bool is_lookback_row(const QuotaSnapshot& q) { return q.quota_type.find(kLookbackMarker) != std::string::npos; }

bool has_lookback_figures(const std::vector<QuotaSnapshot>& quotas) {
    return std::ranges::any_of(quotas, [](const QuotaSnapshot& q) {
        return is_lookback_row(q) && !q.quota_type.ends_with(kWindowSuffix) && q.used && *q.used != 0;
    });
}

void merge_lookback_quotas(std::string_view provider_id, std::vector<QuotaSnapshot>& quotas,
                           const local_usage::LookbackUsage& usage) {
    std::erase_if(quotas, is_lookback_row);
    if (usage.total_tokens == 0 && !(usage.cost_usd > 0) && !(usage.cost_zen > 0) && usage.window_days == 0)
        return;
    quotas.push_back(lookback_row(provider_id, kWindowSuffix, double(usage.window_days)));
    if (usage.input_tokens != 0)
        quotas.push_back(lookback_row(provider_id, "_lookback_input_tokens", double(usage.input_tokens)));
    if (usage.output_tokens != 0)
        quotas.push_back(lookback_row(provider_id, "_lookback_output_tokens", double(usage.output_tokens)));
    if (usage.total_tokens != 0)
        quotas.push_back(lookback_row(provider_id, "_lookback_tokens", double(usage.total_tokens)));
    if (usage.cost_usd > 0) quotas.push_back(lookback_row(provider_id, "_lookback_cost_usd", usage.cost_usd));
    if (usage.cost_zen > 0) quotas.push_back(lookback_row(provider_id, "_lookback_cost_zen", usage.cost_zen));
    for (const auto& u : usage.unpriced)
        quotas.push_back(lookback_row(provider_id, std::string(kUnpricedSuffix) + u.model, double(u.tokens)));
}

void keep_lookback_quotas(std::vector<QuotaSnapshot>& quotas, const std::vector<QuotaSnapshot>& kept) {
    std::erase_if(quotas, is_lookback_row);
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(quotas), is_lookback_row);
}

}  // namespace ledgerlark::providers
