#include "platform/server/request_guard.hpp"

#include <httplib.h>

#include <charconv>

#include "platform/server/token.hpp"

namespace ledgerlark::platform::server {

namespace {

// The one value of a header that must appear exactly once, or nothing.
std::optional<std::string> single_header(const httplib::Request& request, const char* name) {
    if (request.get_header_value_count(name) != 1) return std::nullopt;
    return request.get_header_value(name);
}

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

bool is_json_media_type(std::string_view content_type) {
    auto semicolon = content_type.find(';');
    return iequals(trim(content_type.substr(0, semicolon)), "application/json");
}

std::optional<Refusal> check_request(const httplib::Request& request, RequestKind kind, const GuardConfig& config) {
    // A page from another site reaching us through a rebound name still sends its
    // own Host, so only the literal address and port are answered.
    auto host = single_header(request, "Host");
    if (!host || *host != config.host) return Refusal{403, kForbiddenHost};

    // Pages of other origins (another port on 127.0.0.1 included) are refused
    // whenever the browser names them; a POST must name ours.
    const std::size_t origins = request.get_header_value_count("Origin");
    if (origins > 0 || kind == RequestKind::command) {
        auto origin = single_header(request, "Origin");
        if (!origin || *origin != config.origin) return Refusal{403, kForbiddenOrigin};
    }

    if (kind == RequestKind::page) return std::nullopt;

    auto token = single_header(request, kTokenHeader);
    if (!token || !constant_time_equals(*token, config.token)) return Refusal{401, kBadToken};

    if (kind == RequestKind::command) {
        auto type = single_header(request, "Content-Type");
        if (!type || !is_json_media_type(*type)) return Refusal{415, kNotJson};
        // A declared length lets an oversized body be refused before it is read;
        // the pages always send one.
        auto length = single_header(request, "Content-Length");
        if (!length || request.has_header("Transfer-Encoding")) return Refusal{411, kLengthRequired};
        std::size_t value = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
        if (ec == std::errc::result_out_of_range) return Refusal{413, kBodyTooLarge};
        if (ec != std::errc{} || end != length->data() + length->size()) return Refusal{400, kBadLength};
        if (value > kMaxCommandBodyBytes) return Refusal{413, kBodyTooLarge};
    }
    return std::nullopt;
}

}  // namespace ledgerlark::platform::server
