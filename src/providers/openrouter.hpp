#pragma once
// The OpenRouter client: the key record (the month's spend, which becomes the
// billing record) and the account credits (three balance rows; management keys
// only). It has its own fetch_provider_data so that each record is asked for once.
#include <optional>
#include <string>

#include "platform/json/strict.hpp"
#include "providers/provider.hpp"

namespace ledgerlark::providers {

struct OpenRouterKeyData {
    std::optional<double> limit;            // read, not used
    std::optional<double> limit_remaining;  // read, not used
    double usage_monthly = 0;               // USD; 0 when absent
};

struct OpenRouterKeyInfo {
    OpenRouterKeyData data;
    std::string reply_text;
};

struct OpenRouterCredits {
    double total_credits = 0;
    double total_usage = 0;
};

inline constexpr std::string_view kOpenRouterManagementKeyPrefix = "sk-or-v1-";

class OpenRouterProvider final : public Provider {
public:
    explicit OpenRouterProvider(ProviderContext context) : Provider(std::move(context), "openrouter") {}

    // The key record only.
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // The key record, then the credits.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;
    // Both requests, one after the other; only a key record failure is an error.
    ProviderData fetch_provider_data(std::string_view credential) const override;

    std::expected<OpenRouterKeyInfo, ProviderError> key_info(std::string_view credential) const;
    std::expected<OpenRouterCredits, ProviderError> credits(std::string_view credential) const;

private:
    BillingSnapshot billing_snapshot(double usage_monthly, std::string reply_text) const;
};

std::expected<OpenRouterKeyData, std::string> read_openrouter_key(const json::Json& doc);
std::expected<OpenRouterCredits, std::string> read_openrouter_credits(const json::Json& doc);

// openrouter_balance (credits - usage, floored at 0), _lifetime_usage, _lifetime_credits.
std::vector<QuotaSnapshot> openrouter_quota_rows(double total_credits, double total_usage);

}  // namespace ledgerlark::providers
