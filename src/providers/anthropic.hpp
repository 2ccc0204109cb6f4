#pragma once
// The Anthropic API client: the month's estimated cost from the Admin API's
// messages usage report (an Admin key; priced with a table built into the
// client) and the rate-limit rows that the models list carries in its headers.
#include <utility>

#include "platform/json/strict.hpp"
#include "providers/provider.hpp"

namespace ledgerlark::providers {

class AnthropicProvider final : public Provider {
public:
    explicit AnthropicProvider(ProviderContext context) : Provider(std::move(context), "anthropic") {}

    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;
};

// (input, output) in USD per million tokens: the first table row whose text occurs
// in the name wins; no match gives the last row.
std::pair<double, double> anthropic_model_price(std::string_view model);

// Adds the cost of one result row of the usage report (the tokens of one model
// in one time bucket) to `cost`, or gives the reason the row is unreadable.
std::expected<void, std::string> add_anthropic_usage_cost(const json::Json& row, double& cost);

}  // namespace ledgerlark::providers
