#pragma once
// The reply handling every HTTP client shares, in its fixed order: no answer →
// Network; 401 → Unauthorized with the client's text; another status outside
// 2xx → Http with the body (empty when unreadable); a 2xx body that could not be
// read → Network; a reply that is not the expected record → Parse.
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "platform/core/clock.hpp"
#include "platform/http/http.hpp"
#include "platform/json/strict.hpp"
#include "providers/records.hpp"

namespace ledgerlark::providers {

using HttpOutcome = std::expected<http::Response, std::string>;

// Steps 1 to 4: the 2xx body text, or the failure.
std::expected<std::string, ProviderError> standard_reply_text(const HttpOutcome& outcome,
                                                              std::string_view unauthorized_text);

// Steps 3 and 4 alone, for a client that has already treated the earlier steps
// its own way.
std::expected<std::string, ProviderError> reply_text_after_status(const http::Response& response);

// Step 5: parse the text and read it with `reader`, a callable taking the parsed
// document and giving std::expected<T, std::string>; every failure is Parse.
template <class Reader>
auto parse_reply(std::string_view text, Reader&& reader)
    -> std::expected<typename std::invoke_result_t<Reader, const json::Json&>::value_type, ProviderError> {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(ProviderError::parse(doc.error()));
    try {
        auto value = reader(*doc);
        if (!value) return std::unexpected(ProviderError::parse(value.error()));
        return std::move(*value);
    } catch (const std::exception& e) {
        return std::unexpected(ProviderError::parse(e.what()));
    }
}

// Steps 1 to 5 together.
template <class Reader>
auto standard_reply(const HttpOutcome& outcome, std::string_view unauthorized_text, Reader&& reader)
    -> decltype(parse_reply(std::string_view{}, std::forward<Reader>(reader))) {
    auto text = standard_reply_text(outcome, unauthorized_text);
    if (!text) return std::unexpected(text.error());
    return parse_reply(*text, std::forward<Reader>(reader));
}

// Rate-limit header readers: the first value of the header when it holds only
// visible ASCII (32 to 126) and tabs; header_f64 also needs it to read as a
// decimal number (sign, fraction, exponent; inf, infinity, nan in any case).
std::optional<double> header_f64(const http::Response& response, std::string_view name);
std::optional<std::string> header_string(const http::Response& response, std::string_view name);

// Whether two currency codes are the same, ASCII letter case aside ("usd", "USD").
bool same_currency(std::string_view a, std::string_view b);

// Decimal text as the cost reports write amounts: an optional "-", digits, and
// an optional "." with digits; nothing else (no spaces, exponent, inf or nan).
std::optional<double> read_plain_decimal(std::string_view text);

// A reset header written as a duration ("6m0s", "1s", "120ms", "1h2m3.5s"): a
// sequence of decimal numbers, each with a unit of h, m, s, ms, us, µs or ns.
std::optional<std::chrono::nanoseconds> parse_reset_duration(std::string_view text);

// One rate-limit row and the three headers it is read from.
struct RateLimitHeaders {
    std::string_view quota_type;
    std::string_view limit;
    std::string_view remaining;
    std::string_view reset;
};

// The rows of a rate-limit probe, in the order given: each made only when its
// limit and remaining figures both read as numbers (used = limit - remaining).
// resets_at is the reset header's text as sent, or, when `durations_from` is
// given, that instant plus the header read as a duration (RFC 3339 UTC; none
// when it does not read as one). No answer gives Network, 401 gives
// Unauthorized; any other status gives the rows and the body is not looked at,
// except that an answer outside 2xx with no row is Http with the body (a 503
// without headers has told nothing about the limits: no success to report).
std::expected<std::vector<QuotaSnapshot>, ProviderError> rate_limit_rows(
    const HttpOutcome& outcome, std::string_view unauthorized_text, std::string_view provider_id,
    std::span<const RateLimitHeaders> rows, std::optional<platform::SystemTime> durations_from = std::nullopt);

}  // namespace ledgerlark::providers
