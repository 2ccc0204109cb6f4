#include "providers/claude_code.hpp"

#include "providers/http_reply.hpp"
#include "providers/lookback_rows.hpp"
#include "machine/claude_code_home.hpp"
#include "providers/reset_time.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kId = "claude_code";
constexpr std::string_view kUsagePath = "/api/oauth/usage";
constexpr std::string_view kBetaHeader = "oauth-2025-04-20";
constexpr std::string_view kRefused = "Invalid or expired Claude Code OAuth token — run `claude login`";
constexpr std::string_view kRateLimited = "OAuth usage API rate limited — try again later";
constexpr uint16_t kForbidden = 403;
constexpr uint16_t kTooManyRequests = 429;
constexpr double kPercentLimit = 100;

// Years whose instants a time point can hold whole (see reset_time.hpp); a text
// outside them is not handed to the RFC 3339 reader, whose arithmetic would
// overflow.
constexpr int kFirstSafeYear = 1678;
constexpr int kLastSafeYear = 2261;

bool year_in_safe_range(std::string_view text) {
    if (text.size() < 4) return false;
    int year = 0;
    for (int i = 0; i < 4; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        year = year * 10 + (text[i] - '0');
    }
    return year >= kFirstSafeYear && year <= kLastSafeYear;
}

std::expected<std::optional<QuotaSnapshot>, json::Error> window_row(const json::Json& reply, std::string_view member,
                                                                    std::string_view quota_type) {
    auto window = json::optional_object(reply, member);
    if (!window) return std::unexpected(window.error());
    if (!*window) return std::nullopt;
    auto used = json::optional_f64(**window, "utilization");
    if (!used) return std::unexpected(used.error());
    auto resets = json::optional_string(**window, "resets_at");
    if (!resets) return std::unexpected(resets.error());
    if (!*used) return std::nullopt;
    return QuotaSnapshot{std::string(kId), std::string(quota_type), **used, kPercentLimit, normalize_reset_time(*resets)};
}

std::expected<std::vector<QuotaSnapshot>, json::Error> usage_rows(const json::Json& reply) {
    if (!reply.is_object()) return std::unexpected("invalid type: " + json::describe(reply) + ", expected an object");
    auto five = window_row(reply, "five_hour", "claude_code_five_hour");
    if (!five) return std::unexpected(five.error());
    auto seven = window_row(reply, "seven_day", "claude_code_seven_day");
    if (!seven) return std::unexpected(seven.error());
    std::vector<QuotaSnapshot> rows;
    if (*five) rows.push_back(std::move(**five));
    if (*seven) rows.push_back(std::move(**seven));
    return rows;
}

}  // namespace


std::expected<BillingSnapshot, ProviderError> ClaudeCodeProvider::fetch_billing(std::string_view) const {
    return std::unexpected(ProviderError::not_configured());
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> ClaudeCodeProvider::fetch_quotas(
    std::string_view credential) const {
    // Without a login there is nothing to ask: a request with an empty bearer
    // token would only be refused, so none is sent.
    if (credential.empty()) return std::unexpected(ProviderError::not_configured());
    http::Request request;
    request.url = urls().url(ServiceKey::ClaudeOauthApi, kUsagePath);
    request.headers = {{"Authorization", "Bearer " + std::string(credential)},
                       {"anthropic-beta", std::string(kBetaHeader)},
                       {"Accept", "application/json"}};
    auto outcome = http().send(request);
    if (outcome && outcome->status == kForbidden) return std::unexpected(ProviderError::unauthorized(std::string(kRefused)));
    if (outcome && outcome->status == kTooManyRequests)
        return std::unexpected(ProviderError::http(kTooManyRequests, std::string(kRateLimited)));
    return standard_reply(outcome, kRefused, usage_rows);
}

std::optional<std::string> normalize_reset_time(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (auto seconds = parse_whole_decimal(*text)) return unix_seconds_to_rfc3339(*seconds);
    if (!year_in_safe_range(*text)) return std::nullopt;
    auto instant = platform::parse_rfc3339(*text);
    if (!instant) return std::nullopt;
    return platform::format_rfc3339_utc(*instant);
}


std::optional<RefreshPlan> ClaudeCodeProvider::plan_refresh(const RefreshInputs& in) const {
    RefreshPlan plan;
    if (in.stored) {
        plan.credential = *in.stored;
    } else if (auto token = machine::read_claude_oauth_token(in.env)) {
        in.log.debug("claude_code: auto-read OAuth token from ~/.claude");
        plan.credential = std::move(*token);
    } else {
        in.log.debug("claude_code: no OAuth token — local lookback only");
        plan.keyless = true;
    }
    plan.add_local_rows = [&env = in.env, &clock = in.clock](uint32_t window_days, std::vector<QuotaSnapshot>& quotas) {
        merge_lookback_quotas(kId, quotas, local_usage::claude_local_usage(window_days, {env, clock, 0, &local_usage::shared_lookback_cache(env)}));
        return std::optional<std::string>();
    };
    return plan;
}

}  // namespace ledgerlark::providers
