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
constexpr std::string_view kModelsPath = "/v1/models";
constexpr std::string_view kInvalidKey = "Invalid OpenAI API key";

// Admin keys begin "sk-admin-"; project, service-account and older user keys
// all begin "sk-".
constexpr std::array<std::string_view, 1> kOrdinaryKeys = {"sk-"};
constexpr KeyForms kKeyForms{"sk-admin-", kOrdinaryKeys};

constexpr std::array<RateLimitHeaders, 2> kRateLimits = {{
    {"requests_per_min", "x-ratelimit-limit-requests", "x-ratelimit-remaining-requests", "x-ratelimit-reset-requests"},
    {"tokens_per_min", "x-ratelimit-limit-tokens", "x-ratelimit-remaining-tokens", "x-ratelimit-reset-tokens"},
}};

http::HeaderList headers(std::string_view credential) { return {{"Authorization", "Bearer " + std::string(credential)}}; }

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
    if (*currency && !same_currency(**currency, "usd")) return std::unexpected("unsupported currency `" + **currency + "`, expected usd");
    cost += value->value_or(0);
    return {};
}

}  // namespace

OpenAiProvider::OpenAiProvider(ProviderContext context)
    : AdminCostProvider(std::move(context), kProviderId, kKeyForms) {}

std::expected<BillingSnapshot, ProviderError> OpenAiProvider::fetch_month_cost(std::string_view credential) const {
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

std::expected<std::vector<QuotaSnapshot>, ProviderError> OpenAiProvider::fetch_rate_limits(
    std::string_view credential) const {
    http::Request request{"GET", urls().url(ServiceKey::OpenaiApi, kModelsPath), headers(credential)};
    // The reset headers are durations from the answer; written down as instants
    // they stay true after the fetch.
    auto outcome = http().send(request);
    return rate_limit_rows(outcome, kInvalidKey, kProviderId, kRateLimits, now());
}

}  // namespace ledgerlark::providers
