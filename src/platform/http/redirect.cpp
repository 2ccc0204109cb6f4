#include "platform/http/redirect.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

namespace ledgerlark::http {
namespace {

constexpr std::array<std::string_view, 4> kCredentialHeaders = {"Authorization", "x-api-key", "Cookie",
                                                                "Proxy-Authorization"};

std::string lowered(const char* text) {
    std::string out(text ? text : "");
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::expected<UrlOrigin, std::string> url_origin(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::unexpected("out of memory");
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::unexpected("not a valid address");
    }
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    UrlOrigin origin;
    bool ok = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
              curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok) {
        origin.scheme = lowered(scheme);
        origin.host = lowered(host);
        origin.port = static_cast<unsigned>(std::strtoul(port, nullptr, 10));
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    if (!ok) return std::unexpected("not a valid address");
    if (origin.scheme != "http" && origin.scheme != "https") {
        return std::unexpected("unsupported scheme `" + origin.scheme + "`");
    }
    return origin;
}

bool is_redirect_status(uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_credential_header(std::string_view name, const std::vector<std::string>& extra) {
    auto same = [&](std::string_view other) { return header_name_equals(name, other); };
    return std::ranges::any_of(kCredentialHeaders, same) || std::ranges::any_of(extra, same);
}

std::expected<Hop, std::string> follow_redirect(const Hop& current, const UrlOrigin& original, uint16_t status,
                                                std::string_view location,
                                                const std::vector<std::string>& credential_headers) {
    auto next_origin = url_origin(location);
    if (!next_origin) return std::unexpected("refused redirect: " + next_origin.error());
    Hop next = current;
    next.url = std::string(location);
    if (next_origin->scheme == "http" && current.secure_seen) {
        return std::unexpected("refused redirect from https to http");
    }
    next.secure_seen = current.secure_seen || next_origin->scheme == "https";
    if (*next_origin != original && !next.credentials_dropped) {
        std::erase_if(next.headers, [&](const auto& h) { return is_credential_header(h.first, credential_headers); });
        next.credentials_dropped = true;
    }
    // Browsers' method rules: 303 always becomes GET, 301/302 turn POST into GET.
    const bool to_get = (status == 303 && current.method != "HEAD") ||
                        ((status == 301 || status == 302) && current.method == "POST");
    if (to_get) {
        next.method = "GET";
        next.body.reset();
        std::erase_if(next.headers, [](const auto& h) {
            return header_name_equals(h.first, "Content-Type") || header_name_equals(h.first, "Content-Length");
        });
    }
    return next;
}

}  // namespace ledgerlark::http
