/*
 * Formats provider errors for display and writes the records as ordered JSON, so keys appear in
 * the order they are assigned. Numbers pass through finite_or_null and optionals through opt, so
 * NaN, infinities and absent values become null. The month helper gives the billing period as two
 * date texts.
 */
#include "providers/records.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "platform/core/outside_text.hpp"
#include "platform/core/time_format.hpp"

namespace ledgerlark::providers {
namespace {

// Maps an empty optional to null, else to its value as JSON.
template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string provider_error_message(const ProviderError& e) {
    // The carried text is the service's (a reply body, a message): bounded and
    // escaped before it reaches a record, an answer or a log line.
    const std::string text = platform::outside_text(e.text);
    // An Http error with status 500 and body x becomes "HTTP 500: x", with the body as
    // outside_text returns it; NotConfigured ignores the text.
    switch (e.kind) {
        case ProviderError::Kind::Http: return fmt::format("HTTP {}: {}", e.status, text);
        case ProviderError::Kind::Unauthorized: return fmt::format("Unauthorized: {}", text);
        case ProviderError::Kind::Parse: return fmt::format("Parse error: {}", text);
        case ProviderError::Kind::Network: return fmt::format("Network error: {}", text);
        case ProviderError::Kind::NotConfigured: return std::string(kNotConfiguredMessage);
    }
    // Reached only for a kind value outside the enum; it falls back to the NotConfigured text.
    return std::string(kNotConfiguredMessage);
}

CredentialStatus blank_credential_status(std::string provider_id) {
    CredentialStatus s;
    s.provider_id = std::move(provider_id);
    return s;
}

std::pair<std::string, std::string> current_month_period(platform::SystemTime now) {
    std::string today = platform::format_utc_date(now);
    // A YYYY-MM-DD date keeps its first eight characters, the year, a dash, the month and a dash,
    // then gets 01, so on the first of a month both ends are equal.
    std::string first = today.substr(0, 8) + "01";
    return {std::move(first), std::move(today)};
}

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
// An absent optional and a non-finite value both become null.
Json finite_or_null(const std::optional<double>& v) { return v ? finite_or_null(*v) : Json(nullptr); }

void to_json(Json& j, const BillingSnapshot& v) {
    j = Json::object();
    j["provider_id"] = v.provider_id;
    j["period_start"] = v.period_start;
    j["period_end"] = v.period_end;
    j["cost_usd"] = finite_or_null(v.cost_usd);
    j["currency"] = v.currency;
    j["raw_json"] = opt(v.raw_json);
}

void to_json(Json& j, const QuotaSnapshot& v) {
    j = Json::object();
    j["provider_id"] = v.provider_id;
    j["quota_type"] = v.quota_type;
    j["used"] = finite_or_null(v.used);
    j["limit_val"] = finite_or_null(v.limit_val);
    j["resets_at"] = opt(v.resets_at);
}

void to_json(Json& j, const HistoryPoint& v) {
    j = Json::object();
    j["date"] = v.date;
    j["cost_usd"] = finite_or_null(v.cost_usd);
}

void to_json(Json& j, const CredentialStatus& v) {
    j = Json::object();
    j["provider_id"] = v.provider_id;
    j["app_saved"] = v.app_saved;
    j["auto_detected"] = v.auto_detected;
    j["configured"] = v.configured;
    j["source"] = opt(v.source);
    j["auth_mode"] = opt(v.auth_mode);
    j["detail"] = opt(v.detail);
    j["masked_hint"] = opt(v.masked_hint);
    j["save_error"] = opt(v.save_error);
}

void to_json(Json& j, const ProviderData& v) {
    j = Json::object();
    j["provider_id"] = v.provider_id;
    j["display_name"] = v.display_name;
    j["category"] = v.category;
    j["billing_url"] = v.billing_url;
    // billing is null or a nested object, while quotas and history are always arrays, empty when
    // there are none.
    j["billing"] = v.billing ? Json(*v.billing) : Json(nullptr);
    j["quotas"] = Json::array();
    for (const auto& q : v.quotas) j["quotas"].push_back(q);
    j["history"] = Json::array();
    for (const auto& h : v.history) j["history"].push_back(h);
    j["error"] = opt(v.error);
    j["last_fetched_at"] = opt(v.last_fetched_at);
    // credential is always written as an object, never null.
    j["credential"] = v.credential;
}

}  // namespace ledgerlark::providers
