/*
 * Turns the body of Zhipu's account report into figures, then into records. parse_reply hands the
 * document to read_report, which checks each member's type and copies it into
 * AccountReportResponse. zhipu_read_account_report then judges the code and the success flag.
 * zhipu_quota_rows and zhipu_billing_snapshot work only from the resulting figures plus the
 * region, which picks names and currency.
 */
#include "providers/zhipu_reply.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "platform/json/strict.hpp"
#include "providers/http_reply.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kProvider = "zhipu";
constexpr std::string_view kMissingData = "Missing account report data";
constexpr std::string_view kReportFailed = "Zhipu account report failed";
constexpr int32_t kCodeOk = 200;
constexpr std::string_view kRegionAiRow = "zhipu_region_ai";

// A quota row carries only its used amount; the last two members are left empty.
QuotaSnapshot row(std::string quota_type, double used) {
    return QuotaSnapshot{std::string(kProvider), std::move(quota_type), used, std::nullopt, std::nullopt};
}

// An optional 32-bit signed member: 200.0, a text or an out-of-range integer fail.
std::expected<std::optional<int32_t>, json::Error> optional_i32(const json::Json& object, std::string_view key) {
    auto v = json::optional_i64(object, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<int32_t>{};
    // The range check runs before the cast, so a code such as 4294967496 is refused instead of
    // wrapping round to 200 and passing as success.
    if (**v < INT32_MIN || **v > INT32_MAX)
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected i32 for `{}`", **v, key));
    return std::optional<int32_t>(static_cast<int32_t>(**v));
}

}  // namespace

namespace {

// The report as sent; every member is optional and null counts as absent.
struct AccountReportResponse {
    std::optional<bool> success;
    std::optional<std::string> msg;
    std::optional<int32_t> code;
    std::optional<ZhipuAccountData> data;
};

std::expected<AccountReportResponse, json::Error> read_report(const json::Json& doc) {
    using Fail = std::unexpected<json::Error>;
    if (!doc.is_object())
        return Fail(fmt::format("invalid type: {}, expected struct AccountReportResponse", json::describe(doc)));
    AccountReportResponse r;
    auto success = json::optional_bool(doc, "success");
    if (!success) return Fail(success.error());
    // Each member is stored as read, with absent staying absent, so later checks can tell a
    // missing flag from false.
    r.success = *success;
    auto msg = json::optional_string(doc, "msg");
    if (!msg) return Fail(msg.error());
    r.msg = std::move(*msg);
    auto code = optional_i32(doc, "code");
    if (!code) return Fail(code.error());
    r.code = *code;
    auto data = json::optional_object(doc, "data");
    if (!data) return Fail(data.error());
    if (*data) {
        ZhipuAccountData d;
        // Each JSON name is paired with the field it fills. A mistyped amount fails the whole
        // report, while an absent one leaves its field empty.
        for (auto [key, field] : {std::pair{"balance", &d.balance}, std::pair{"availableBalance", &d.available_balance},
                                  std::pair{"giveAmount", &d.give_amount}, std::pair{"rechargeAmount", &d.recharge_amount},
                                  std::pair{"frozenBalance", &d.frozen_balance},
                                  std::pair{"totalSpendAmount", &d.total_spend_amount},
                                  std::pair{"todaySpendAmount", &d.today_spend_amount}}) {
            auto v = json::optional_f64(**data, key);
            if (!v) return Fail(v.error());
            *field = *v;
        }
        // `data` is set only when the member is an object; otherwise the response keeps no figures
        // and is later a Parse error if it claims success.
        r.data = d;
    }
    return r;
}

}  // namespace

std::expected<ZhipuAccountData, ProviderError> zhipu_read_account_report(std::string_view body) {
    auto report = parse_reply(body, read_report);
    if (!report) return std::unexpected(report.error());
    const auto& r = *report;
    // Codes 1000 and 1001 are checked before success, so they are a refusal whatever `success`
    // says; the server's `msg` is used when it sent one.
    if (r.code == 1000 || r.code == 1001)
        return std::unexpected(ProviderError::unauthorized(r.msg.value_or(std::string(kZhipuInvalidKey))));
    // `success == true` is false for an absent flag, so success needs both a true flag and code
    // 200. For example, success true with code 500 falls through to a Parse error carrying `msg`.
    if (r.success == true && r.code == kCodeOk) {
        if (!r.data) return std::unexpected(ProviderError::parse(std::string(kMissingData)));
        return *r.data;
    }
    return std::unexpected(ProviderError::parse(r.msg.value_or(std::string(kReportFailed))));
}

std::vector<QuotaSnapshot> zhipu_quota_rows(const ZhipuAccountData& d, ZhipuRegion region) {
    const std::string_view c = region == ZhipuRegion::cn ? "cny" : "usd";
    const auto named = [c](std::string_view what) { return fmt::format("zhipu_{}_{}", what, c); };
    // Presence decides, not size: an available balance of 0 wins over a plain balance of 12. That
    // gives an is_available row of 0 and a balance row of 0.
    std::optional<double> balance = d.available_balance ? d.available_balance : d.balance;
    std::vector<QuotaSnapshot> rows;
    rows.push_back(row("zhipu_is_available", balance && *balance > 0 ? 1.0 : 0.0));
    if (balance) rows.push_back(row(named("balance"), *balance));
    // The granted, paid-in and frozen rows appear only for positive amounts; a zero or absent
    // amount leaves its row out.
    if (d.give_amount && *d.give_amount > 0) rows.push_back(row(named("give"), *d.give_amount));
    if (d.recharge_amount && *d.recharge_amount > 0) rows.push_back(row(named("recharge"), *d.recharge_amount));
    if (d.frozen_balance && *d.frozen_balance > 0) rows.push_back(row(named("frozen"), *d.frozen_balance));
    // The region row is pushed last, after every figure row.
    if (region == ZhipuRegion::ai) rows.push_back(row(std::string(kRegionAiRow), 1.0));
    return rows;
}

BillingSnapshot zhipu_billing_snapshot(const ZhipuAccountData& d, platform::SystemTime now, ZhipuRegion region) {
    auto [start, end] = current_month_period(now);
    // Presence decides here too: a today figure of 0 gives cost 0 even when a lifetime figure
    // exists.
    double cost = d.today_spend_amount ? *d.today_spend_amount : d.total_spend_amount ? *d.total_spend_amount : 0.0;
    return BillingSnapshot{std::string(kProvider), std::move(start), std::move(end), cost,
                           region == ZhipuRegion::cn ? "CNY" : "USD", std::nullopt};
}

}  // namespace ledgerlark::providers
