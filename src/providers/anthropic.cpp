#include "providers/anthropic.hpp"

#include <array>

#include "platform/core/time_format.hpp"
#include "providers/http_reply.hpp"
#include "providers/report_pages.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kProviderId = "anthropic";
constexpr std::string_view kCostPath = "/v1/organizations/cost_report";
constexpr const char* kMidnightUtc = "T00:00:00Z";
constexpr const char* kBucketsPerPage = "31";
constexpr std::string_view kModelsPath = "/v1/models";
constexpr std::string_view kApiVersion = "2023-06-01";
constexpr std::string_view kInvalidKey = "Invalid Anthropic API key";
constexpr double kCentsPerDollar = 100;

constexpr std::array<std::string_view, 1> kOrdinaryKeys = {"sk-ant-api"};
constexpr KeyForms kKeyForms{"sk-ant-admin", kOrdinaryKeys};

constexpr std::array<RateLimitHeaders, 2> kRateLimits = {{
    {"tokens_per_min", "anthropic-ratelimit-tokens-limit", "anthropic-ratelimit-tokens-remaining",
     "anthropic-ratelimit-tokens-reset"},
    {"requests_per_min", "anthropic-ratelimit-requests-limit", "anthropic-ratelimit-requests-remaining",
     "anthropic-ratelimit-requests-reset"},
}};

http::HeaderList headers(std::string_view credential) {
    return {{"x-api-key", std::string(credential)}, {"anthropic-version", std::string(kApiVersion)}};
}

}  // namespace

AnthropicProvider::AnthropicProvider(ProviderContext context)
    : AdminCostProvider(std::move(context), kProviderId, kKeyForms) {}

std::expected<void, std::string> add_anthropic_cost_result(const json::Json& row, double& cost) {
    auto currency = json::optional_string(row, "currency");
    if (!currency) return std::unexpected(currency.error());
    // The report's currency is USD when it names none.
    if (*currency && !same_currency(**currency, "USD"))
        return std::unexpected("unsupported currency `" + **currency + "`, expected USD");
    auto amount = json::required_string(row, "amount");
    if (!amount) return std::unexpected(amount.error());
    auto cents = read_plain_decimal(*amount);
    if (!cents) return std::unexpected("invalid amount `" + *amount + "`, expected decimal text in cents");
    cost += *cents / kCentsPerDollar;
    return {};
}

std::expected<BillingSnapshot, ProviderError> AnthropicProvider::fetch_month_cost(std::string_view credential) const {
    auto [start, end] = current_month_period(now());
    // The whole current UTC month in daily buckets; a month fits one page of
    // kBucketsPerPage buckets, but the report may still page.
    const std::string starting_at = platform::format_utc_date(month_start_utc(now())) + kMidnightUtc;
    const std::string ending_at = platform::format_utc_date(next_month_start_utc(now())) + kMidnightUtc;
    http::Request request{"GET", urls().url(ServiceKey::AnthropicApi, kCostPath), headers(credential),
                          {{"starting_at", starting_at},
                           {"ending_at", ending_at},
                           {"bucket_width", "1d"},
                           {"limit", kBucketsPerPage}}};
    auto report = fetch_report_pages(http(), request, kInvalidKey, add_anthropic_cost_result);
    if (!report) return std::unexpected(report.error());
    return BillingSnapshot{std::string(kProviderId), std::move(start), std::move(end), report->cost_usd, "USD",
                           std::move(report->raw_json)};
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> AnthropicProvider::fetch_rate_limits(
    std::string_view credential) const {
    http::Request request{"GET", urls().url(ServiceKey::AnthropicApi, kModelsPath), headers(credential)};
    return rate_limit_rows(http().send(request), kInvalidKey, kProviderId, kRateLimits);
}

}  // namespace ledgerlark::providers
