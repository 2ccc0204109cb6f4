#pragma once
// The checks every request passes before the server acts on it: the Host the
// server answers to, the page origin, the launch token and the body's kind and
// size. Each refusal names its reason; none echoes a header value.
#include <cstddef>
#include <optional>
#include <string>

namespace httplib {
struct Request;
}

namespace ledgerlark::platform::server {

inline constexpr const char* kTokenHeader = "X-Ledgerlark-Token";
inline constexpr std::size_t kMaxCommandBodyBytes = 1024 * 1024;

inline constexpr const char* kForbiddenHost = "Forbidden: unexpected Host";
inline constexpr const char* kForbiddenOrigin = "Forbidden: foreign or missing Origin";
inline constexpr const char* kBadToken = "Unauthorized: missing or wrong token";
inline constexpr const char* kNotJson = "Unsupported media type: the body must be application/json";
inline constexpr const char* kBodyTooLarge = "Payload too large";
inline constexpr const char* kLengthRequired = "Length required: send the body with a Content-Length";
inline constexpr const char* kBadLength = "Bad request: unreadable Content-Length";

enum class RequestKind { page, command, events };

struct GuardConfig {
    std::string host;    // "127.0.0.1:<port>"
    std::string origin;  // "http://127.0.0.1:<port>"
    std::string token;
};

struct Refusal {
    int status;
    const char* message;
};

std::optional<Refusal> check_request(const httplib::Request& request, RequestKind kind, const GuardConfig& config);

// True when the Content-Type names application/json (parameters allowed).
bool is_json_media_type(std::string_view content_type);

}  // namespace ledgerlark::platform::server
