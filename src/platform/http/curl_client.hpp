#pragma once
// The libcurl implementation of http::Client.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/core/env.hpp"
#include "platform/http/http.hpp"

namespace ledgerlark::http {

inline constexpr std::string_view kDefaultUserAgent = "Ledgerlark/0.1";
inline constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
inline constexpr int kMaxRedirects = 10;
// A reply body longer than this is cut off: the transfer stops, what came is
// dropped and the response carries kReplyTooLarge as its body error.
inline constexpr size_t kMaxReplyBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kReplyTooLarge = "Reply too large";

struct CurlClientOptions {
    std::string user_agent{kDefaultUserAgent};
    // For the whole request, redirects included.
    std::chrono::milliseconds timeout = kDefaultTimeout;
    size_t max_reply_bytes = kMaxReplyBytes;
};

// Builds the client. The proxy variables (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY,
// NO_PROXY, either case, lower case winning) are read from `env` once, here.
// The first call initialises libcurl globally, so make it before other threads
// use libcurl.
std::expected<std::shared_ptr<Client>, std::string> make_curl_client(const platform::Environment& env,
                                                                     CurlClientOptions options = {});

}  // namespace ledgerlark::http
