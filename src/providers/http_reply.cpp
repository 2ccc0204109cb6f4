#include "providers/http_reply.hpp"

#include <charconv>
#include <cmath>

#include "platform/core/time_format.hpp"

namespace ledgerlark::providers {
namespace {

constexpr uint16_t kUnauthorized = 401;

bool visible(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds per unit of a duration, or 0 for an unknown unit.
double unit_nanos(std::string_view unit) {
    if (unit == "h") return 3600e9;
    if (unit == "m") return 60e9;
    if (unit == "s") return 1e9;
    if (unit == "ms") return 1e6;
    if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1e3;
    if (unit == "ns") return 1;
    return 0;
}

// A reset no further away than this is believed; a bigger duration is not a
// rate-limit window and could not be written as a time anyway.
constexpr double kMaxResetNanos = 366.0 * 24 * 3600e9;

}  // namespace

bool same_currency(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::optional<double> read_plain_decimal(std::string_view text) {
    size_t i = text.starts_with('-') ? 1 : 0;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (digits == 0) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        ++i;
        size_t fraction = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++fraction;
        if (fraction == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

std::optional<std::chrono::nanoseconds> parse_reset_duration(std::string_view text) {
    if (text == "0") return std::chrono::nanoseconds(0);
    if (text.empty()) return std::nullopt;
    double total = 0;
    size_t i = 0;
    while (i < text.size()) {
        const size_t number_start = i;
        while (i < text.size() && (is_digit(text[i]) || text[i] == '.')) ++i;
        auto number = read_plain_decimal(text.substr(number_start, i - number_start));
        if (!number) return std::nullopt;
        const size_t unit_start = i;
        while (i < text.size() && !is_digit(text[i]) && text[i] != '.') ++i;
        const double per_unit = unit_nanos(text.substr(unit_start, i - unit_start));
        if (per_unit == 0) return std::nullopt;
        total += *number * per_unit;
        if (total > kMaxResetNanos) return std::nullopt;
    }
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(total)));
}

std::expected<std::string, ProviderError> reply_text_after_status(const http::Response& response) {
    if (!response.success()) {
        return std::unexpected(ProviderError::http(response.status, response.body_error ? "" : response.body));
    }
    if (response.body_error) return std::unexpected(ProviderError::network(*response.body_error));
    return response.body;
}

std::expected<std::string, ProviderError> standard_reply_text(const HttpOutcome& outcome,
                                                              std::string_view unauthorized_text) {
    if (!outcome) return std::unexpected(ProviderError::network(outcome.error()));
    if (outcome->status == kUnauthorized) {
        return std::unexpected(ProviderError::unauthorized(std::string(unauthorized_text)));
    }
    return reply_text_after_status(*outcome);
}

std::optional<std::string> header_string(const http::Response& response, std::string_view name) {
    auto value = response.header(name);
    if (!value || !visible(*value)) return std::nullopt;
    return value;
}

std::optional<double> header_f64(const http::Response& response, std::string_view name) {
    auto value = header_string(response, name);
    if (!value) return std::nullopt;
    std::string_view text = *value;
    // from_chars takes no leading "+"; "nan(...)" is not a plain decimal number.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    }
    if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
    double out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> rate_limit_rows(
    const HttpOutcome& outcome, std::string_view unauthorized_text, std::string_view provider_id,
    std::span<const RateLimitHeaders> rows, std::optional<platform::SystemTime> durations_from) {
    if (!outcome) return std::unexpected(ProviderError::network(outcome.error()));
    if (outcome->status == kUnauthorized) {
        return std::unexpected(ProviderError::unauthorized(std::string(unauthorized_text)));
    }
    std::vector<QuotaSnapshot> out;
    for (const auto& row : rows) {
        auto remaining = header_f64(*outcome, row.remaining);
        auto limit = header_f64(*outcome, row.limit);
        if (!remaining || !limit) continue;
        auto reset = header_string(*outcome, row.reset);
        if (reset && durations_from) {
            auto duration = parse_reset_duration(*reset);
            reset.reset();
            if (duration)
                reset = platform::format_rfc3339_utc(
                    *durations_from + std::chrono::duration_cast<platform::SystemTime::duration>(*duration));
        }
        out.push_back(QuotaSnapshot{std::string(provider_id), std::string(row.quota_type), *limit - *remaining, *limit,
                                    std::move(reset)});
    }
    if (out.empty() && !outcome->success())
        return std::unexpected(ProviderError::http(outcome->status, outcome->body_error ? "" : outcome->body));
    return out;
}

}  // namespace ledgerlark::providers
