#pragma once
// Redirect policy, kept apart from libcurl so it can be checked on its own:
// https is never downgraded to http, and credential headers are dropped once a
// redirect leaves the original scheme, host and port.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.hpp"

namespace ledgerlark::http {

struct UrlOrigin {
    std::string scheme;  // lower case, "http" or "https"
    std::string host;    // lower case
    unsigned port = 0;   // the scheme's default when not written
    bool operator==(const UrlOrigin&) const = default;
};

// The origin of an absolute http or https address; an error for anything else.
std::expected<UrlOrigin, std::string> url_origin(std::string_view url);

// One request of a redirect chain.
struct Hop {
    std::string url;
    std::string method;
    std::optional<std::string> body;
    HeaderList headers;
    bool secure_seen = false;        // some hop so far used https
    bool credentials_dropped = false;
};

bool is_redirect_status(uint16_t status);

// True for the header names that always carry a credential and for the extra
// names a request lists.
bool is_credential_header(std::string_view name, const std::vector<std::string>& extra);

// The next hop after `status` redirected `current` to the absolute address
// `location`, or the reason to stop.
std::expected<Hop, std::string> follow_redirect(const Hop& current, const UrlOrigin& original, uint16_t status,
                                                std::string_view location,
                                                const std::vector<std::string>& credential_headers);

}  // namespace ledgerlark::http
