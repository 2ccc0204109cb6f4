#pragma once
// The OpenAI API client: the month's cost in US dollars from the organisation
// costs report (an Admin key) and the rate-limit rows that the models list
// carries in its headers.
#include "platform/json/strict.hpp"
#include "providers/provider.hpp"

namespace ledgerlark::providers {

class OpenAiProvider final : public Provider {
public:
    explicit OpenAiProvider(ProviderContext context) : Provider(std::move(context), "openai") {}

    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;
};

}  // namespace ledgerlark::providers
