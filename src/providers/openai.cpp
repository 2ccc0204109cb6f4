#include "providers/openai.hpp"

#include <array>

#include "providers/http_reply.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kProviderId = "openai";
constexpr std::string_view kUsagePath = "/v1/dashboard/billing/usage";
constexpr std::string_view kModelsPath = "/v1/models";
constexpr std::string_view kUsagePagePath = "/usage";
constexpr std::string_view kInvalidKey = "Invalid OpenAI API key";
constexpr double kCentsPerDollar = 100;

constexpr std::array<RateLimitHeaders, 2> kRateLimits = {{
    {"requests_per_min", "x-ratelimit-limit-requests", "x-ratelimit-remaining-requests", "x-ratelimit-reset-requests"},
    {"tokens_per_min", "x-ratelimit-limit-tokens", "x-ratelimit-remaining-tokens", "x-ratelimit-reset-tokens"},
}};

http::HeaderList headers(std::string_view credential) { return {{"Authorization", "Bearer " + std::string(credential)}}; }

std::expected<double, std::string> usage_cents(const json::Json& doc) {
    if (!doc.is_object()) return std::unexpected("invalid type: " + json::describe(doc) + ", expected an object");
    auto total = json::optional_f64(doc, "total_usage");
    if (!total) return std::unexpected(total.error());
    return total->value_or(0);
}

}  // namespace

std::string openai_usage_page(const ServiceUrls& urls) { return urls.url(ServiceKey::OpenaiPlatform, kUsagePagePath); }

std::string OpenAiProvider::billing_url() const { return openai_usage_page(urls()); }

std::expected<BillingSnapshot, ProviderError> OpenAiProvider::fetch_billing(std::string_view credential) const {
    auto [start, end] = current_month_period(now());
    http::Request request{"GET", urls().url(ServiceKey::OpenaiApi, kUsagePath), headers(credential),
                          {{"start_date", start}, {"end_date", end}}};
    auto outcome = http().send(request);
    auto text = standard_reply_text(outcome, kInvalidKey);
    if (!text) return std::unexpected(text.error());
    auto cents = parse_reply(*text, usage_cents);
    if (!cents) return std::unexpected(cents.error());
    return BillingSnapshot{std::string(kProviderId), std::move(start), std::move(end), *cents / kCentsPerDollar, "USD",
                           std::move(*text)};
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> OpenAiProvider::fetch_quotas(
    std::string_view credential) const {
    http::Request request{"GET", urls().url(ServiceKey::OpenaiApi, kModelsPath), headers(credential)};
    return rate_limit_rows(http().send(request), kInvalidKey, kProviderId, kRateLimits);
}

}  // namespace ledgerlark::providers
