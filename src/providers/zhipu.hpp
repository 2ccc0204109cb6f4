#pragma once
// The Zhipu BigModel client: balance and spend from the web site's account report;
// when that cannot be had, the open platform's model list tells a refused key
// from one that works but cannot see the report.
#include "providers/provider.hpp"
#include "providers/zhipu_reply.hpp"

namespace ledgerlark::providers {

class ZhipuProvider final : public Provider {
public:
    explicit ZhipuProvider(ProviderContext context) : Provider(std::move(context), "zhipu") {}

    // This month's spend in CNY (today's, else the lifetime figure).
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // One to five rows; on a report failure other than a refusal, the key check
    // decides the error.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;

    // One request for the account report, read and checked.
    std::expected<ZhipuAccountData, ProviderError> zhipu_account_report(std::string_view credential) const;

private:
    ProviderError key_check_error(std::string_view credential) const;
};

}  // namespace ledgerlark::providers
