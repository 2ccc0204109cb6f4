#include "providers/anthropic.hpp"

#include <array>

#include "providers/http_reply.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kProviderId = "anthropic";
constexpr std::string_view kUsagePath = "/v1/organizations/usage";
constexpr std::string_view kModelsPath = "/v1/models";
constexpr std::string_view kBillingPath = "/settings/billing";
constexpr std::string_view kApiVersion = "2023-06-01";
constexpr std::string_view kInvalidKey = "Invalid Anthropic API key";

struct PriceRow {
    std::string_view contains;
    double input;
    double output;
};

constexpr std::array<PriceRow, 8> kPrices = {{
    {"opus-4", 15, 75},
    {"sonnet-4", 3, 15},
    {"sonnet-3-7", 3, 15},
    {"haiku-4", 0.8, 4},
    {"haiku-3-5", 0.8, 4},
    {"opus-3", 15, 75},
    {"sonnet-3", 3, 15},
    {"haiku-3", 0.25, 1.25},
}};
constexpr PriceRow kFallbackPrice{"", 3, 15};

constexpr std::array<RateLimitHeaders, 2> kRateLimits = {{
    {"tokens_per_min", "anthropic-ratelimit-tokens-limit", "anthropic-ratelimit-tokens-remaining",
     "anthropic-ratelimit-tokens-reset"},
    {"requests_per_min", "anthropic-ratelimit-requests-limit", "anthropic-ratelimit-requests-remaining",
     "anthropic-ratelimit-requests-reset"},
}};

http::HeaderList headers(std::string_view credential) {
    return {{"x-api-key", std::string(credential)}, {"anthropic-version", std::string(kApiVersion)}};
}

std::expected<uint64_t, std::string> count(const json::Json& entry, std::string_view key) {
    auto v = json::optional_u64(entry, key);
    if (!v) return std::unexpected(v.error());
    return v->value_or(0);
}

}  // namespace

std::pair<double, double> anthropic_model_price(std::string_view model) {
    for (const auto& row : kPrices) {
        if (model.find(row.contains) != std::string_view::npos) return {row.input, row.output};
    }
    return {kFallbackPrice.input, kFallbackPrice.output};
}

std::expected<double, std::string> anthropic_usage_cost(const json::Json& doc) {
    auto data = json::required_array(doc, "data");
    if (!data) return std::unexpected(data.error());
    double cost = 0;
    for (const auto& entry : **data) {
        if (!entry.is_object()) return std::unexpected("invalid type: " + json::describe(entry) + ", expected a usage entry");
        auto model = json::required_string(entry, "model");
        if (!model) return std::unexpected(model.error());
        auto input = count(entry, "input_tokens");
        auto output = count(entry, "output_tokens");
        auto cache_read = count(entry, "cache_read_input_tokens");
        auto cache_creation = count(entry, "cache_creation_input_tokens");
        for (const auto* c : {&input, &output, &cache_read, &cache_creation}) {
            if (!*c) return std::unexpected(c->error());
        }
        auto partial = json::checked_add(*input, *cache_creation);
        if (!partial) return std::unexpected(partial.error());
        auto n_in = json::checked_add(*partial, *cache_read);
        if (!n_in) return std::unexpected(n_in.error());
        const auto [p_in, p_out] = anthropic_model_price(*model);
        cost = (cost + static_cast<double>(*n_in) / 1'000'000 * p_in) + static_cast<double>(*output) / 1'000'000 * p_out;
    }
    return cost;
}

std::string AnthropicProvider::billing_url() const { return urls().url(ServiceKey::AnthropicConsole, kBillingPath); }

std::expected<BillingSnapshot, ProviderError> AnthropicProvider::fetch_billing(std::string_view credential) const {
    auto [start, end] = current_month_period(now());
    http::Request request{"GET", urls().url(ServiceKey::AnthropicApi, kUsagePath), headers(credential),
                          {{"start_date", start}, {"end_date", end}}};
    auto outcome = http().send(request);
    auto text = standard_reply_text(outcome, kInvalidKey);
    if (!text) return std::unexpected(text.error());
    auto cost = parse_reply(*text, anthropic_usage_cost);
    if (!cost) return std::unexpected(cost.error());
    return BillingSnapshot{std::string(kProviderId), std::move(start), std::move(end), *cost, "USD", std::move(*text)};
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> AnthropicProvider::fetch_quotas(
    std::string_view credential) const {
    http::Request request{"GET", urls().url(ServiceKey::AnthropicApi, kModelsPath), headers(credential)};
    return rate_limit_rows(http().send(request), kInvalidKey, kProviderId, kRateLimits);
}

}  // namespace ledgerlark::providers
