#pragma once
// The OpenCode Zen client: the service has no cost or balance call, so the only
// figure is whether the optional key is accepted.
#include "providers/provider.hpp"

namespace ledgerlark::providers {

class OpenCodeProvider final : public Provider {
public:
    explicit OpenCodeProvider(ProviderContext context) : Provider(std::move(context), "opencode") {}

    // Always NotConfigured; nothing is sent.
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // No key: no rows and no request. Otherwise the `opencode_key_valid` row when
    // the model list accepts the key.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;

    // The saved key, else the empty text: the look-back rows of OpenCode's
    // database are gathered either way.
    std::optional<RefreshPlan> plan_refresh(const RefreshInputs& in) const override;
};

}  // namespace ledgerlark::providers
