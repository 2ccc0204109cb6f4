#pragma once
// The Cursor client: the current billing cycle's api and auto usage from the
// Cursor dashboard service (the session token comes from machine/cursor_state).
#include <string>
#include <string_view>

#include "providers/provider.hpp"

namespace ledgerlark::providers {

class CursorProvider final : public Provider {
public:
    explicit CursorProvider(ProviderContext context) : Provider(std::move(context), "cursor") {}

    // Always NotConfigured; nothing is sent.
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // GetCurrentPeriodUsage, then GetAggregatedUsageEvents (whose failure only
    // leaves the token sums at zero), as the rows cursor_api and cursor_auto.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;

    // The saved credential, else the session token of the editor's state database.
    std::optional<RefreshPlan> plan_refresh(const RefreshInputs& in) const override;
};

// A count as the service writes it: a decimal number in a text (sign, digits,
// fraction, exponent); anything else reads as 0.
double cursor_token_count(std::string_view text);

}  // namespace ledgerlark::providers
