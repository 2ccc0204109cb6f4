#include "providers/anthropic.hpp"

#include <array>

#include "platform/core/time_format.hpp"
#include "providers/http_reply.hpp"
#include "providers/report_pages.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kProviderId = "anthropic";
constexpr std::string_view kUsagePath = "/v1/organizations/usage_report/messages";
constexpr const char* kMidnightUtc = "T00:00:00Z";
constexpr const char* kBucketsPerPage = "31";
constexpr std::string_view kModelsPath = "/v1/models";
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

// The model a result row is grouped by: a text, or null for usage the service
// names no model for (priced with the last table row).
std::expected<std::string, std::string> row_model(const json::Json& row) {
    switch (json::presence(row, "model")) {
        case json::Presence::absent: return std::unexpected(std::string("missing field `model`"));
        case json::Presence::null: return std::string();
        case json::Presence::value: return json::as_string(row.at("model"), "`model`");
    }
    return std::string();
}

// Input tokens of one result row: uncached, both cache-write lifetimes and
// cache reads, all priced as input.
std::expected<uint64_t, std::string> row_input_tokens(const json::Json& row) {
    uint64_t sum = 0;
    const auto add = [&](const json::Json& object, std::string_view key) -> std::expected<void, std::string> {
        auto n = count(object, key);
        if (!n) return std::unexpected(n.error());
        auto s = json::checked_add(sum, *n);
        if (!s) return std::unexpected(s.error());
        sum = *s;
        return {};
    };
    for (auto key : {"uncached_input_tokens", "cache_read_input_tokens"})
        if (auto r = add(row, key); !r) return std::unexpected(r.error());
    auto cache_creation = json::optional_object(row, "cache_creation");
    if (!cache_creation) return std::unexpected(cache_creation.error());
    if (*cache_creation)
        for (auto key : {"ephemeral_5m_input_tokens", "ephemeral_1h_input_tokens"})
            if (auto r = add(**cache_creation, key); !r) return std::unexpected(r.error());
    return sum;
}

}  // namespace

std::pair<double, double> anthropic_model_price(std::string_view model) {
    for (const auto& row : kPrices) {
        if (model.find(row.contains) != std::string_view::npos) return {row.input, row.output};
    }
    return {kFallbackPrice.input, kFallbackPrice.output};
}

std::expected<void, std::string> add_anthropic_usage_cost(const json::Json& row, double& cost) {
    auto model = row_model(row);
    if (!model) return std::unexpected(model.error());
    auto n_in = row_input_tokens(row);
    if (!n_in) return std::unexpected(n_in.error());
    auto output = count(row, "output_tokens");
    if (!output) return std::unexpected(output.error());
    const auto [p_in, p_out] = anthropic_model_price(*model);
    cost = (cost + static_cast<double>(*n_in) / 1'000'000 * p_in) + static_cast<double>(*output) / 1'000'000 * p_out;
    return {};
}


std::expected<BillingSnapshot, ProviderError> AnthropicProvider::fetch_billing(std::string_view credential) const {
    auto [start, end] = current_month_period(now());
    // The whole current UTC month in daily buckets, one row per model; a month
    // fits one page of kBucketsPerPage buckets.
    const std::string starting_at = platform::format_utc_date(month_start_utc(now())) + kMidnightUtc;
    const std::string ending_at = platform::format_utc_date(next_month_start_utc(now())) + kMidnightUtc;
    http::Request request{"GET", urls().url(ServiceKey::AnthropicApi, kUsagePath), headers(credential),
                          {{"starting_at", starting_at},
                           {"ending_at", ending_at},
                           {"bucket_width", "1d"},
                           {"group_by[]", "model"},
                           {"limit", kBucketsPerPage}}};
    auto report = fetch_report_pages(http(), request, kInvalidKey, add_anthropic_usage_cost);
    if (!report) return std::unexpected(report.error());
    return BillingSnapshot{std::string(kProviderId), std::move(start), std::move(end), report->cost_usd, "USD",
                           std::move(report->raw_json)};
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> AnthropicProvider::fetch_quotas(
    std::string_view credential) const {
    http::Request request{"GET", urls().url(ServiceKey::AnthropicApi, kModelsPath), headers(credential)};
    return rate_limit_rows(http().send(request), kInvalidKey, kProviderId, kRateLimits);
}

}  // namespace ledgerlark::providers
