#include "providers/http_reply.hpp"

#include <charconv>

namespace ledgerlark::providers {
namespace {

constexpr uint16_t kUnauthorized = 401;

bool visible(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
}

}  // namespace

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
    std::span<const RateLimitHeaders> rows) {
    if (!outcome) return std::unexpected(ProviderError::network(outcome.error()));
    if (outcome->status == kUnauthorized) {
        return std::unexpected(ProviderError::unauthorized(std::string(unauthorized_text)));
    }
    std::vector<QuotaSnapshot> out;
    for (const auto& row : rows) {
        auto remaining = header_f64(*outcome, row.remaining);
        auto limit = header_f64(*outcome, row.limit);
        if (!remaining || !limit) continue;
        out.push_back(QuotaSnapshot{std::string(provider_id), std::string(row.quota_type), *limit - *remaining, *limit,
                                    header_string(*outcome, row.reset)});
    }
    return out;
}

}  // namespace ledgerlark::providers
