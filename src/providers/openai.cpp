#include "providers/openai.hpp"

#include <array>
#include <chrono>
#include <string>

#include "providers/http_reply.hpp"
#include "providers/report_pages.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kProviderId = "openai";
constexpr std::string_view kCostsPath = "/v1/organization/costs";
constexpr const char* kBucketsPerPage = "31";
constexpr std::string_view kUsd = "usd";
constexpr std::string_view kModelsPath = "/v1/models";
constexpr std::string_view kInvalidKey = "Invalid OpenAI API key";

constexpr std::array<RateLimitHeaders, 2> kRateLimits = {{
    {"requests_per_min", "x-ratelimit-limit-requests", "x-ratelimit-remaining-requests", "x-ratelimit-reset-requests"},
    {"tokens_per_min", "x-ratelimit-limit-tokens", "x-ratelimit-remaining-tokens", "x-ratelimit-reset-tokens"},
}};

http::HeaderList headers(std::string_view credential) { return {{"Authorization", "Bearer " + std::string(credential)}}; }

bool is_usd(std::string_view currency) {
    if (currency.size() != kUsd.size()) return false;
    for (size_t i = 0; i < currency.size(); ++i)
        if ((currency[i] | 0x20) != kUsd[i]) return false;
    return true;
}

// The dollars of one result of the costs report. An amount in another currency
// cannot be added up as dollars.
std::expected<void, std::string> add_result_dollars(const json::Json& row, double& cost) {
    auto amount = json::optional_object(row, "amount");
    if (!amount) return std::unexpected(amount.error());
    if (!*amount) return {};
    auto value = json::optional_f64(**amount, "value");
    if (!value) return std::unexpected(value.error());
    auto currency = json::optional_string(**amount, "currency");
    if (!currency) return std::unexpected(currency.error());
    if (*currency && !is_usd(**currency)) return std::unexpected("unsupported currency `" + **currency + "`, expected usd");
    cost += value->value_or(0);
    return {};
}

}  // namespace



std::expected<BillingSnapshot, ProviderError> OpenAiProvider::fetch_billing(std::string_view credential) const {
    auto [start, end] = current_month_period(now());
    // Daily buckets from the start of the current UTC month up to now; a month
    // fits one page of kBucketsPerPage buckets.
    const auto month_start = std::chrono::duration_cast<std::chrono::seconds>(
        month_start_utc(now()).time_since_epoch()).count();
    http::Request request{"GET", urls().url(ServiceKey::OpenaiApi, kCostsPath), headers(credential),
                          {{"start_time", std::to_string(month_start)},
                           {"bucket_width", "1d"},
                           {"limit", kBucketsPerPage}}};
    auto report = fetch_report_pages(http(), request, kInvalidKey, add_result_dollars);
    if (!report) return std::unexpected(report.error());
    return BillingSnapshot{std::string(kProviderId), std::move(start), std::move(end), report->cost_usd, "USD",
                           std::move(report->raw_json)};
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> OpenAiProvider::fetch_quotas(
    std::string_view credential) const {
    http::Request request{"GET", urls().url(ServiceKey::OpenaiApi, kModelsPath), headers(credential)};
    return rate_limit_rows(http().send(request), kInvalidKey, kProviderId, kRateLimits);
}

}  // namespace ledgerlark::providers
