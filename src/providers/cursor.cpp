#include "providers/cursor.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

#include "platform/core/log.hpp"
#include "providers/http_reply.hpp"
#include "machine/cursor_state.hpp"
#include "providers/reset_time.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kId = "cursor";
constexpr std::string_view kPeriodUsagePath = "/aiserver.v1.DashboardService/GetCurrentPeriodUsage";
constexpr std::string_view kAggregatedPath = "/aiserver.v1.DashboardService/GetAggregatedUsageEvents";
constexpr std::string_view kEmptyBody = "{}";
constexpr std::string_view kRefused = "Invalid or expired Cursor access token";
constexpr uint16_t kForbidden = 403;


struct PeriodUsage {
    bool plan_usage = false;
    std::optional<double> api_percent;
    std::optional<double> auto_percent;
    std::optional<std::string> cycle_end;
    std::set<std::string, std::less<>> auto_models;
};

struct Aggregation {
    std::string model;
    double tokens = 0;
};

std::expected<PeriodUsage, json::Error> read_period_usage(const json::Json& reply) {
    if (!reply.is_object()) return std::unexpected("invalid type: " + json::describe(reply) + ", expected an object");
    PeriodUsage out;
    auto plan = json::optional_object(reply, "planUsage");
    if (!plan) return std::unexpected(plan.error());
    if (*plan) {
        out.plan_usage = true;
        auto api = json::optional_f64(**plan, "apiPercentUsed");
        if (!api) return std::unexpected(api.error());
        auto automatic = json::optional_f64(**plan, "autoPercentUsed");
        if (!automatic) return std::unexpected(automatic.error());
        out.api_percent = *api;
        out.auto_percent = *automatic;
    }
    auto end = json::optional_string(reply, "billingCycleEnd");
    if (!end) return std::unexpected(end.error());
    if (*end)
        if (auto ms = parse_whole_decimal(**end)) out.cycle_end = unix_seconds_to_rfc3339(*ms / 1000);
    auto models = json::optional_array(reply, "autoBucketModels");
    if (!models) return std::unexpected(models.error());
    if (*models)
        for (const auto& m : **models) {
            auto name = json::as_string(m, "`autoBucketModels` element");
            if (!name) return std::unexpected(name.error());
            out.auto_models.insert(std::move(*name));
        }
    return out;
}

std::expected<std::vector<Aggregation>, json::Error> read_aggregations(const json::Json& reply) {
    if (!reply.is_object()) return std::unexpected("invalid type: " + json::describe(reply) + ", expected an object");
    auto list = json::required_array(reply, "aggregations");
    if (!list) return std::unexpected(list.error());
    std::vector<Aggregation> out;
    for (const auto& item : **list) {
        if (!item.is_object()) return std::unexpected("invalid type: " + json::describe(item) + ", expected an object");
        Aggregation a;
        auto model = json::required_string(item, "modelIntent");
        if (!model) return std::unexpected(model.error());
        a.model = std::move(*model);
        for (const char* member : {"inputTokens", "outputTokens", "cacheReadTokens"}) {
            auto count = json::required_string(item, member);
            if (!count) return std::unexpected(count.error());
            a.tokens += cursor_token_count(*count);
        }
        out.push_back(std::move(a));
    }
    return out;
}

http::Request dashboard_request(const ServiceUrls& urls, std::string_view path, std::string_view credential) {
    http::Request request;
    request.method = "POST";
    request.url = urls.url(ServiceKey::CursorApi, path);
    request.headers = {{"Authorization", "Bearer " + std::string(credential)},
                       {"Content-Type", "application/json"},
                       {"Connect-Protocol-Version", "1"}};
    request.body = std::string(kEmptyBody);
    return request;
}

}  // namespace


std::expected<BillingSnapshot, ProviderError> CursorProvider::fetch_billing(std::string_view) const {
    return std::unexpected(ProviderError::not_configured());
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> CursorProvider::fetch_quotas(std::string_view credential) const {
    auto first = http().send(dashboard_request(urls(), kPeriodUsagePath, credential));
    if (first && first->status == kForbidden) return std::unexpected(ProviderError::unauthorized(std::string(kRefused)));
    auto usage = standard_reply(first, kRefused, read_period_usage);
    if (!usage) return std::unexpected(usage.error());

    // The per-model counts only add detail: any failure of this call leaves them out.
    std::vector<Aggregation> aggregations;
    auto second = http().send(dashboard_request(urls(), kAggregatedPath, credential));
    if (second && second->success() && !second->body_error)
        if (auto read = parse_reply(second->body, read_aggregations)) aggregations = std::move(*read);

    double api_tokens = 0, auto_tokens = 0;
    for (const auto& a : aggregations) {
        if (!usage->auto_models.empty() && usage->auto_models.contains(a.model))
            auto_tokens += a.tokens;
        else
            api_tokens += a.tokens;
    }
    std::vector<QuotaSnapshot> rows;
    if (api_tokens > 0 || usage->api_percent)
        rows.push_back({std::string(kId), "cursor_api", api_tokens, usage->api_percent, usage->cycle_end});
    if (auto_tokens > 0 || usage->auto_percent)
        rows.push_back({std::string(kId), "cursor_auto", auto_tokens, usage->auto_percent, std::nullopt});
    return rows;
}

double cursor_token_count(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Digits or a point must follow the sign: from_chars would also take "inf" and "nan".
    if (i == text.size() || !(std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) return 0;
    double value = 0;
    auto body = text.substr(i);
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return 0;
    return text[0] == '-' ? -value : value;
}


std::optional<RefreshPlan> CursorProvider::plan_refresh(const RefreshInputs& in) const {
    if (!in.stored) {
        if (auto token = machine::read_cursor_token(in.env)) {
            in.log.debug("cursor: auto-read session token from local DB");
            return RefreshPlan{std::move(*token), {}, {}};
        }
    }
    return Provider::plan_refresh(in);
}

}  // namespace ledgerlark::providers
