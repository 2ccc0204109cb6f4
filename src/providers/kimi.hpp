#pragma once
// The Kimi (Moonshot) API client: the balance from the China address (in CNY)
// or the international one (in USD), as the region variables allow.
#include "providers/provider.hpp"

namespace ledgerlark::providers {

class KimiProvider final : public Provider {
public:
    explicit KimiProvider(ProviderContext context) : Provider(std::move(context), "kimi") {}

    // Always NotConfigured; nothing is sent.
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // Tries the allowed addresses in order; the next one only after a 401.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;
};

}  // namespace ledgerlark::providers
