#include "providers/zhipu.hpp"

#include "providers/http_reply.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kReportPath = "/api/biz/account/query-customer-account-report";
constexpr std::string_view kModelsPath = "/api/paas/v4/models";
// The key works but the balance cannot be read; see the finance overview.
constexpr std::string_view kBalanceUnreadable = "无法读取账户余额，请在财务总览查看";
constexpr uint16_t kUnauthorized = 401;

std::string bearer(std::string_view credential) { return "Bearer " + std::string(credential); }

}  // namespace


std::expected<ZhipuAccountData, ProviderError> ZhipuProvider::zhipu_account_report(std::string_view credential,
                                                                                   ZhipuRegion region) const {
    http::Request request;
    request.url = urls().url(region == ZhipuRegion::cn ? ServiceKey::ZhipuWeb : ServiceKey::ZhipuWebAi, kReportPath);
    request.headers = {{"Authorization", bearer(credential)}, {"Accept", "application/json"}};
    auto text = standard_reply_text(http().send(request), kZhipuInvalidKey);
    if (!text) return std::unexpected(text.error());
    return zhipu_read_account_report(*text);
}

ZhipuProvider::Report ZhipuProvider::report_of_either_platform(std::string_view credential) const {
    // A key belongs to one of the two platforms; only a refusal sends us on.
    auto china = zhipu_account_report(credential, ZhipuRegion::cn);
    if (china || china.error().kind != ProviderError::Kind::Unauthorized) return {std::move(china), ZhipuRegion::cn};
    auto intl = zhipu_account_report(credential, ZhipuRegion::ai);
    // Refused by both: BigModel's refusal, which may carry its own message.
    if (!intl && intl.error().kind == ProviderError::Kind::Unauthorized) return {std::move(china), ZhipuRegion::cn};
    return {std::move(intl), ZhipuRegion::ai};
}

std::expected<BillingSnapshot, ProviderError> ZhipuProvider::fetch_billing(std::string_view credential) const {
    auto report = report_of_either_platform(credential);
    if (!report.data) return std::unexpected(report.data.error());
    return zhipu_billing_snapshot(*report.data, now(), report.region);
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> ZhipuProvider::fetch_quotas(std::string_view credential) const {
    auto report = report_of_either_platform(credential);
    if (report.data) return zhipu_quota_rows(*report.data, report.region);
    if (report.data.error().kind == ProviderError::Kind::Unauthorized)
        return std::unexpected(ProviderError::unauthorized(std::string(kZhipuInvalidKey)));
    // The report's own failure is not shown: the key check says more.
    return std::unexpected(key_check_error(credential, report.region));
}

ProviderError ZhipuProvider::key_check_error(std::string_view credential, ZhipuRegion region) const {
    http::Request request;
    request.url = urls().url(region == ZhipuRegion::cn ? ServiceKey::ZhipuOpen : ServiceKey::ZhipuOpenAi, kModelsPath);
    request.headers = {{"Authorization", bearer(credential)}};
    auto outcome = http().send(request);
    if (!outcome) return ProviderError::network(outcome.error());
    if (outcome->status == kUnauthorized) return ProviderError::unauthorized(std::string(kZhipuInvalidKey));
    if (!outcome->success()) return reply_text_after_status(*outcome).error();
    // The key is accepted; the body is not read.
    return ProviderError::parse(std::string(kBalanceUnreadable));
}

}  // namespace ledgerlark::providers
