#pragma once
// The checks every request passes before the server acts on it: the Host the
// server answers to, the page origin, the launch or window token and the body's
// kind and size. Each refusal names its reason; none echoes a header value.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/server/token_book.hpp"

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

// page: the page files; command: POST /ipc/<name>; shell: POST /shell/<family>/<operation>;
// events: GET /events.
enum class RequestKind { page, command, shell, events };

// The request as the guard sees it: the header lines in arrival order. The
// views point into the server's request buffer and live as long as the call.
struct RequestView {
    std::vector<std::pair<std::string_view, std::string_view>> headers;

    // Lines whose name matches, ignoring case.
    std::size_t count(std::string_view name) const;
    // The value of a header sent exactly once, or nothing.
    std::optional<std::string_view> single(std::string_view name) const;
};

struct GuardConfig {
    std::string host;    // "127.0.0.1:<port>"
    std::string origin;  // "http://127.0.0.1:<port>"
    const TokenBook* tokens = nullptr;
};

struct Refusal {
    int status;
    const char* message;
};

// Who may act: nobody in particular for page files, otherwise the holder of the
// launch token or of a window's token.
std::expected<Caller, Refusal> check_request(const RequestView& request, RequestKind kind, const GuardConfig& config);

// True when the Content-Type names application/json (parameters allowed).
bool is_json_media_type(std::string_view content_type);

}  // namespace ledgerlark::platform::server
