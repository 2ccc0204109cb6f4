#pragma once
// Reading Zhipu's account report and turning its figures into quota rows and the
// billing record. Pure functions: the client in zhipu.hpp sends the requests.
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/clock.hpp"
#include "providers/records.hpp"

namespace ledgerlark::providers {

// Which platform answered: BigModel (bigmodel.cn, amounts in CNY) or Z.ai, the
// international one (api.z.ai, amounts in USD).
enum class ZhipuRegion { cn, ai };

// The figures of a successful account report, in the platform's currency; each
// may be absent.
struct ZhipuAccountData {
    std::optional<double> balance;
    std::optional<double> available_balance;
    std::optional<double> give_amount;
    std::optional<double> recharge_amount;
    std::optional<double> frozen_balance;
    std::optional<double> total_spend_amount;
    std::optional<double> today_spend_amount;
    bool operator==(const ZhipuAccountData&) const = default;
};

inline constexpr std::string_view kZhipuInvalidKey = "Invalid Zhipu API key";

// The report's body after a success status: its figures, Unauthorized for codes
// 1000/1001, or Parse when it is unreadable or reports a failure of its own.
std::expected<ZhipuAccountData, ProviderError> zhipu_read_account_report(std::string_view body);

// `zhipu_is_available` always, then the balance, granted, paid-in and held-back rows
// that the figures allow, named with the platform's currency (`zhipu_balance_cny`,
// `zhipu_balance_usd`, ...); a Z.ai answer ends with the row `zhipu_region_ai` (1).
std::vector<QuotaSnapshot> zhipu_quota_rows(const ZhipuAccountData& data, ZhipuRegion region = ZhipuRegion::cn);

// This month's record in the platform's currency: today's spend, else the
// lifetime spend, else 0.
BillingSnapshot zhipu_billing_snapshot(const ZhipuAccountData& data, platform::SystemTime now,
                                       ZhipuRegion region = ZhipuRegion::cn);

}  // namespace ledgerlark::providers
