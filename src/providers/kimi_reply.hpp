#pragma once
// Kimi's region rules and the reading of its balance reply. Pure functions: the
// client in kimi.hpp sends the requests.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/env.hpp"
#include "providers/records.hpp"

namespace ledgerlark::providers {

enum class KimiRegion { cn, ai };

// "cn" or "ai": the label in the `kimi_region_<label>` row.
std::string_view kimi_region_label(KimiRegion region);

// "cny" or "usd": the currency of that address's amounts, as written in the
// balance, voucher and cash rows' names.
std::string_view kimi_region_currency(KimiRegion region);

// The balance addresses to try, in order, from MOONSHOT_REGION (or, when that is
// not set, KIMI_API_REGION): China only, international only, or China then
// international. Read afresh at every call.
std::vector<KimiRegion> kimi_regions(const platform::Environment& env);

// The five rows of a successful balance reply from the address of `answered`
// (amounts in that address's currency);
// Parse when the reply is unreadable or reports status=false.
std::expected<std::vector<QuotaSnapshot>, ProviderError> kimi_balance_rows(std::string_view body, KimiRegion answered);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace ledgerlark::providers
