#pragma once
// The OpenAI API client: the month's cost in US dollars from the organisation
// costs report (an Admin key) and the rate-limit rows that the models list
// carries in its headers.
#include "platform/json/strict.hpp"
#include "providers/provider.hpp"

namespace ledgerlark::providers {

class OpenAiProvider final : public Provider {
public:
    using Provider::Provider;
    std::string id() const override { return "openai"; }
    std::string display_name() const override { return "OpenAI"; }
    std::string category() const override { return std::string(kCategoryAi); }
    std::string billing_url() const override;
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;
};

// The platform's usage page, also the Codex client's billing address.
std::string openai_usage_page(const ServiceUrls& urls);

}  // namespace ledgerlark::providers
