#pragma once
// The look-back totals of a coding tool's own logs as `_lookback_` quota rows.
#include <string_view>
#include <vector>

#include "local_usage/lookback.hpp"
#include "providers/records.hpp"

namespace ledgerlark::providers {

// A row of a tool's own logs: its quota_type contains "_lookback_".
bool is_lookback_row(const QuotaSnapshot& q);

// True when some look-back row carries a figure (a non-zero total, cost or
// unpriced count); the window row alone is none.
bool has_lookback_figures(const std::vector<QuotaSnapshot>& quotas);

// Replaces every row whose quota_type contains "_lookback_" with the rows of
// `usage`, appended at the end (window first, then the non-zero totals, then
// `<id>_lookback_unpriced_tokens:<model>` for each model the cost leaves out).
void merge_lookback_quotas(std::string_view provider_id, std::vector<QuotaSnapshot>& quotas,
                           const local_usage::LookbackUsage& usage);

// Replaces every `_lookback_` row of `quotas` with those of `kept` (the stored
// rows of the last good read), in their order, at the end.
void keep_lookback_quotas(std::vector<QuotaSnapshot>& quotas, const std::vector<QuotaSnapshot>& kept);

}  // namespace ledgerlark::providers
