#pragma once
// The HTTP request and response records and the client interface every provider
// client sends through. One client serves the whole process, from many threads.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledgerlark::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    HeaderList headers;  // sent in this order
    HeaderList query;    // appended to `url` in this order, percent-encoded
    std::optional<std::string> body;
    // Names of further headers that carry a credential (Authorization, x-api-key,
    // Cookie and Proxy-Authorization always count). They are dropped when a
    // redirect leaves the original scheme, host and port.
    std::vector<std::string> credential_headers;
};

struct Response {
    uint16_t status = 0;
    HeaderList headers;  // of the final response only, as received
    std::string body;    // UTF-8, invalid bytes replaced by U+FFFD; empty when body_error is set
    // Set when the head arrived but reading the body failed (time-out, cut short).
    std::optional<std::string> body_error;

    // The first value of the header (name compared without case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    bool success() const { return status >= 200 && status <= 299; }
};

class Client {
public:
    virtual ~Client() = default;
    // Sends the request once (no retries). The error text means no answer at all:
    // connection, TLS or time-out failure, a refused header or redirect.
    virtual std::expected<Response, std::string> send(const Request& request) const = 0;
};

// `url` with the pairs appended as a query string ("?" or "&" as needed), each key
// and value percent-encoded (everything but ALPHA / DIGIT / "-._~").
std::string with_query(std::string_view url, const HeaderList& query);
std::string percent_encode(std::string_view text);

// Case-insensitive ASCII comparison of header names.
bool header_name_equals(std::string_view a, std::string_view b);

}  // namespace ledgerlark::http
