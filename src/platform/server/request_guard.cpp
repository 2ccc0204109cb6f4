#include "platform/server/request_guard.hpp"

#include <charconv>

namespace ledgerlark::platform::server {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::size_t RequestView::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) ++n;
    return n;
}

std::optional<std::string_view> RequestView::single(std::string_view name) const {
    std::optional<std::string_view> found;
    for (const auto& [key, value] : headers) {
        if (!iequals(key, name)) continue;
        if (found) return std::nullopt;
        found = value;
    }
    return found;
}

bool is_json_media_type(std::string_view content_type) {
    auto semicolon = content_type.find(';');
    return iequals(trim(content_type.substr(0, semicolon)), "application/json");
}

std::expected<Caller, Refusal> check_request(const RequestView& request, RequestKind kind, const GuardConfig& config) {
    // A page from another site reaching us through a rebound name still sends its
    // own Host, so only the literal address and port are answered.
    auto host = request.single("Host");
    if (!host || *host != config.host) return std::unexpected(Refusal{403, kForbiddenHost});

    // Pages of other origins (another port on 127.0.0.1 included) are refused
    // whenever the browser names them; a POST must name ours.
    const bool posts = kind == RequestKind::command || kind == RequestKind::shell;
    if (request.count("Origin") > 0 || posts) {
        auto origin = request.single("Origin");
        if (!origin || *origin != config.origin) return std::unexpected(Refusal{403, kForbiddenOrigin});
    }

    if (kind == RequestKind::page) return Caller{};

    auto token = request.single(kTokenHeader);
    std::optional<Caller> caller;
    if (token && config.tokens) caller = config.tokens->resolve(*token);
    if (!caller) return std::unexpected(Refusal{401, kBadToken});

    if (posts) {
        auto type = request.single("Content-Type");
        if (!type || !is_json_media_type(*type)) return std::unexpected(Refusal{415, kNotJson});
        // A declared length lets an oversized body be refused before it is read;
        // the pages always send one.
        auto length = request.single("Content-Length");
        if (!length || request.count("Transfer-Encoding") > 0) return std::unexpected(Refusal{411, kLengthRequired});
        std::size_t value = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
        if (ec == std::errc::result_out_of_range) return std::unexpected(Refusal{413, kBodyTooLarge});
        if (ec != std::errc{} || end != length->data() + length->size()) return std::unexpected(Refusal{400, kBadLength});
        if (value > kMaxCommandBodyBytes) return std::unexpected(Refusal{413, kBodyTooLarge});
    }
    return *caller;
}

}  // namespace ledgerlark::platform::server
