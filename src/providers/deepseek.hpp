#pragma once
// The DeepSeek API client: no cost call, only the per-currency balance as rows.
#include "providers/provider.hpp"

namespace ledgerlark::providers {

class DeepSeekProvider final : public Provider {
public:
    explicit DeepSeekProvider(ProviderContext context) : Provider(std::move(context), "deepseek") {}

    // Always NotConfigured; nothing is sent.
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // GET /user/balance with the key as a bearer token.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;
};

}  // namespace ledgerlark::providers
