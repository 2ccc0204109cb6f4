#pragma once
// The OpenAI API client: the month's cost in US dollars from the organisation
// costs report (an Admin key) and the rate-limit rows that the models list
// carries in its headers (an ordinary key), their resets as instants.
#include "platform/json/strict.hpp"
#include "providers/admin_cost.hpp"

namespace ledgerlark::providers {

class OpenAiProvider final : public AdminCostProvider {
public:
    explicit OpenAiProvider(ProviderContext context);

protected:
    std::expected<BillingSnapshot, ProviderError> fetch_month_cost(std::string_view credential) const override;
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_rate_limits(
        std::string_view credential) const override;
};

}  // namespace ledgerlark::providers
