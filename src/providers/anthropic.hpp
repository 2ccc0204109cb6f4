#pragma once
// The Anthropic API client: the month's cost as the organisation is billed, from
// the Admin API's cost report (an Admin key), and the rate-limit rows that the
// models list carries in its headers (an ordinary key).
#include <utility>

#include "platform/json/strict.hpp"
#include "providers/admin_cost.hpp"

namespace ledgerlark::providers {

class AnthropicProvider final : public AdminCostProvider {
public:
    explicit AnthropicProvider(ProviderContext context);

protected:
    std::expected<BillingSnapshot, ProviderError> fetch_month_cost(std::string_view credential) const override;
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_rate_limits(
        std::string_view credential) const override;
};

// Adds one result of the cost report to `cost` in dollars: `amount` is decimal
// text in cents; a currency other than USD or an amount that is not a plain
// decimal number makes the result unreadable.
std::expected<void, std::string> add_anthropic_cost_result(const json::Json& row, double& cost);

}  // namespace ledgerlark::providers
