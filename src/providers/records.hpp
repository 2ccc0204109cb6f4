#pragma once
// The records every provider client produces and the pages receive, with their
// JSON forms: keys in declaration order, absent optionals as null, non-finite
// numbers as null, written compactly.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/clock.hpp"

namespace ledgerlark::providers {

using Json = nlohmann::ordered_json;

struct BillingSnapshot {
    std::string provider_id;
    std::string period_start;  // YYYY-MM-DD
    std::string period_end;    // YYYY-MM-DD
    double cost_usd = 0;       // in `currency`
    std::string currency = "USD";
    std::optional<std::string> raw_json;
    bool operator==(const BillingSnapshot&) const = default;
};

struct QuotaSnapshot {
    std::string provider_id;
    std::string quota_type;
    std::optional<double> used;
    std::optional<double> limit_val;
    std::optional<std::string> resets_at;
    bool operator==(const QuotaSnapshot&) const = default;
};

struct HistoryPoint {
    std::string date;  // YYYY-MM-DD, UTC
    double cost_usd = 0;
    bool operator==(const HistoryPoint&) const = default;
};

struct CredentialStatus {
    std::string provider_id;
    bool app_saved = false;
    bool auto_detected = false;
    bool configured = false;
    std::optional<std::string> source;
    std::optional<std::string> auth_mode;
    std::optional<std::string> detail;
    std::optional<std::string> masked_hint;
    // Why the key found on the machine could not be saved to the Secret Service
    // (it is used all the same); nothing when it was saved or none was found.
    std::optional<std::string> save_error;
    bool operator==(const CredentialStatus&) const = default;
};

struct ProviderData {
    std::string provider_id;
    std::string display_name;
    std::string category;
    std::string billing_url;
    std::optional<BillingSnapshot> billing;
    std::vector<QuotaSnapshot> quotas;
    std::vector<HistoryPoint> history;
    std::optional<std::string> error;
    std::optional<std::string> last_fetched_at;
    CredentialStatus credential;
    bool operator==(const ProviderData&) const = default;
};

// A failed fetch. The kinds and their display texts are fixed.
struct ProviderError {
    enum class Kind { Http, Unauthorized, Parse, Network, NotConfigured };
    Kind kind = Kind::NotConfigured;
    uint16_t status = 0;  // Http only
    std::string text;     // reply body (Http) or the message (Unauthorized, Parse, Network)

    static ProviderError http(uint16_t status, std::string body) { return {Kind::Http, status, std::move(body)}; }
    static ProviderError unauthorized(std::string t) { return {Kind::Unauthorized, 0, std::move(t)}; }
    static ProviderError parse(std::string t) { return {Kind::Parse, 0, std::move(t)}; }
    static ProviderError network(std::string t) { return {Kind::Network, 0, std::move(t)}; }
    static ProviderError not_configured() { return {Kind::NotConfigured, 0, {}}; }
    bool operator==(const ProviderError&) const = default;
};

// "HTTP {}: {}", "Unauthorized: {}", "Parse error: {}", "Network error: {}",
// "Provider not configured"; the carried text as platform::outside_text gives it.
std::string provider_error_message(const ProviderError& e);
inline constexpr std::string_view kNotConfiguredMessage = "Provider not configured";

CredentialStatus blank_credential_status(std::string provider_id);

// The first day of the current UTC month and today, as YYYY-MM-DD.
std::pair<std::string, std::string> current_month_period(platform::SystemTime now);

void to_json(Json& j, const BillingSnapshot& v);
void to_json(Json& j, const QuotaSnapshot& v);
void to_json(Json& j, const HistoryPoint& v);
void to_json(Json& j, const CredentialStatus& v);
void to_json(Json& j, const ProviderData& v);

// A double as JSON: null when NaN or infinite.
Json finite_or_null(double v);
Json finite_or_null(const std::optional<double>& v);

}  // namespace ledgerlark::providers
