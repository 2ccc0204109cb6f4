/*
 * Reads an OpenRouter account through two GET requests: the key record, whose monthly usage
 * becomes the billing snapshot, and the credits record, whose totals become three quota rows.
 * key_info and credits each turn their reply into a typed value or a ProviderError, and the read_
 * functions do the strict JSON parsing. fetch_billing uses only the key record, while fetch_quotas
 * and fetch_provider_data send the key request first and the credits request second.
 */
#include "providers/openrouter.hpp"

#include <algorithm>

#include "providers/http_reply.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kProviderId = "openrouter";
constexpr std::string_view kKeyPath = "/api/v1/key";
constexpr std::string_view kCreditsPath = "/api/v1/credits";
constexpr std::string_view kInvalidKey = "Invalid OpenRouter API key";
constexpr std::string_view kManagementKeyText = "OpenRouter credits API requires a management key (";
constexpr uint16_t kForbidden = 403;
constexpr uint16_t kUnauthorized = 401;

// Every request carries the bearer key and asks intermediaries not to serve a cached reply.
http::HeaderList headers(std::string_view credential) {
    return {{"Authorization", "Bearer " + std::string(credential)}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
}

}  // namespace

std::expected<OpenRouterKeyData, std::string> read_openrouter_key(const json::Json& doc) {
    auto data = json::required_object(doc, "data");
    if (!data) return std::unexpected(data.error());
    const json::Json& d = **data;
    OpenRouterKeyData out;
    // The two limit fields are read with optional_f64, but that read can still fail, and any
    // failure aborts the whole read with its message.
    auto limit = json::optional_f64(d, "limit");
    if (!limit) return std::unexpected(limit.error());
    auto remaining = json::optional_f64(d, "limit_remaining");
    if (!remaining) return std::unexpected(remaining.error());
    out.limit = *limit;
    out.limit_remaining = *remaining;
    // Absent counts as 0; present as null does not.
    if (json::presence(d, "usage_monthly") != json::Presence::absent) {
        auto usage = json::required_f64(d, "usage_monthly");
        if (!usage) return std::unexpected(usage.error());
        out.usage_monthly = *usage;
    }
    return out;
}

std::expected<OpenRouterCredits, std::string> read_openrouter_credits(const json::Json& doc) {
    auto data = json::required_object(doc, "data");
    if (!data) return std::unexpected(data.error());
    // Both totals are required; a missing one fails the whole read instead of defaulting to 0.
    auto credits = json::required_f64(**data, "total_credits");
    if (!credits) return std::unexpected(credits.error());
    auto usage = json::required_f64(**data, "total_usage");
    if (!usage) return std::unexpected(usage.error());
    return OpenRouterCredits{*credits, *usage};
}

// Credits 10 and usage 12.5 give a balance of 0, while credits 20 and usage 7.5 give 12.5; the two
// lifetime rows carry the raw totals unchanged.
std::vector<QuotaSnapshot> openrouter_quota_rows(double total_credits, double total_usage) {
    const std::string id(kProviderId);
    return {
        {id, "openrouter_balance", std::max(total_credits - total_usage, 0.0), std::nullopt, std::nullopt},
        {id, "openrouter_lifetime_usage", total_usage, std::nullopt, std::nullopt},
        {id, "openrouter_lifetime_credits", total_credits, std::nullopt, std::nullopt},
    };
}


std::expected<OpenRouterKeyInfo, ProviderError> OpenRouterProvider::key_info(std::string_view credential) const {
    auto outcome = http().send({"GET", urls().url(ServiceKey::OpenrouterApi, kKeyPath), headers(credential)});
    // standard_reply_text maps a failed send or an unsuccessful status to a ProviderError, with
    // kInvalidKey passed as the text for a refused key.
    auto text = standard_reply_text(outcome, kInvalidKey);
    if (!text) return std::unexpected(text.error());
    auto data = parse_reply(*text, read_openrouter_key);
    if (!data) return std::unexpected(data.error());
    // The reply text is kept so the billing snapshot can store it as raw_json.
    return OpenRouterKeyInfo{*data, std::move(*text)};
}

std::expected<OpenRouterCredits, ProviderError> OpenRouterProvider::credits(std::string_view credential) const {
    auto outcome = http().send({"GET", urls().url(ServiceKey::OpenrouterApi, kCreditsPath), headers(credential)});
    if (!outcome) return std::unexpected(ProviderError::network(outcome.error()));
    // A 403 gets the management-key message, built from kManagementKeyText, the key prefix and a
    // closing ellipsis, before the 401 test.
    if (outcome->status == kForbidden) {
        return std::unexpected(ProviderError::unauthorized(std::string(kManagementKeyText) +
                                                           std::string(kOpenRouterManagementKeyPrefix) + "…)"));
    }
    if (outcome->status == kUnauthorized) return std::unexpected(ProviderError::unauthorized(std::string(kInvalidKey)));
    // Other failed statuses become the error reply_text_after_status gives; a success body goes to
    // the strict credits reader.
    auto text = reply_text_after_status(*outcome);
    if (!text) return std::unexpected(text.error());
    return parse_reply(*text, read_openrouter_credits);
}

BillingSnapshot OpenRouterProvider::billing_snapshot(double usage_monthly, std::string reply_text) const {
    // The period runs from the first day of the current UTC month through today, taken from the
    // context clock.
    auto [start, end] = current_month_period(now());
    return BillingSnapshot{std::string(kProviderId), std::move(start), std::move(end), usage_monthly, "USD",
                           std::move(reply_text)};
}

std::expected<BillingSnapshot, ProviderError> OpenRouterProvider::fetch_billing(std::string_view credential) const {
    auto key = key_info(credential);
    if (!key) return std::unexpected(key.error());
    return billing_snapshot(key->data.usage_monthly, std::move(key->reply_text));
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> OpenRouterProvider::fetch_quotas(
    std::string_view credential) const {
    // The key record is fetched first only to check the key; its data is discarded, and a failure
    // stops before the credits request.
    auto key = key_info(credential);
    if (!key) return std::unexpected(key.error());
    auto account = credits(credential);
    if (!account) return std::unexpected(account.error());
    return openrouter_quota_rows(account->total_credits, account->total_usage);
}

ProviderData OpenRouterProvider::fetch_provider_data(std::string_view credential) const {
    auto key = key_info(credential);
    auto account = credits(credential);  // sent whatever the key record gave
    ProviderData data = live_record();
    // Only a key-record failure sets error. A credits failure just leaves quotas empty, and
    // credits obtained while the key record failed are dropped.
    if (key) {
        data.billing = billing_snapshot(key->data.usage_monthly, std::move(key->reply_text));
        if (account) data.quotas = openrouter_quota_rows(account->total_credits, account->total_usage);
    } else {
        data.error = provider_error_message(key.error());
    }
    return data;
}

}  // namespace ledgerlark::providers
