#pragma once
// The Zhipu client: balance and spend from the web site's account report, asked
// of BigModel (bigmodel.cn, CNY) and, when BigModel refuses the key, of Z.ai
// (api.z.ai, USD); when the report cannot be had, the open platform's model list
// of the same platform tells a refused key from one that works but cannot see
// the report.
#include "providers/provider.hpp"
#include "providers/zhipu_reply.hpp"

namespace ledgerlark::providers {

class ZhipuProvider final : public Provider {
public:
    explicit ZhipuProvider(ProviderContext context) : Provider(std::move(context), "zhipu") {}

    // This month's spend in the platform's currency (today's, else the lifetime figure).
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // One to five rows; on a report failure other than a refusal, the key check
    // decides the error.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;

    // One request for the account report of one platform, read and checked.
    std::expected<ZhipuAccountData, ProviderError> zhipu_account_report(std::string_view credential,
                                                                        ZhipuRegion region = ZhipuRegion::cn) const;

private:
    struct Report {
        std::expected<ZhipuAccountData, ProviderError> data;
        ZhipuRegion region;  // the platform that gave `data`
    };
    // BigModel's report, or Z.ai's when BigModel refuses the key.
    Report report_of_either_platform(std::string_view credential) const;
    ProviderError key_check_error(std::string_view credential, ZhipuRegion region) const;
};

}  // namespace ledgerlark::providers
