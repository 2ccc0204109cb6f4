#pragma once
// The secrets a request may carry in X-Ledgerlark-Token: the launch token
// (server.json, browsers, tests) and one token per native window, which names
// the window's label. The caller a token stands for is decided here, never by
// anything the page sends.
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerlark::platform::server {

struct Caller {
    enum class Kind { anonymous, launch, window };
    Kind kind = Kind::anonymous;
    std::string label;  // the window's label (Kind::window)
};

class TokenBook {
public:
    explicit TokenBook(std::string launch_token) : launch_(std::move(launch_token)) {}

    const std::string& launch_token() const { return launch_; }

    // A fresh token standing for the window `label`.
    std::expected<std::string, std::string> issue_window_token(std::string label);
    // The token stands for nobody from now on.
    void revoke(std::string_view token);

    // The caller a presented token stands for; every stored token is compared in
    // constant time, so neither a match nor its position shows in the timing.
    std::optional<Caller> resolve(std::string_view token) const;

private:
    struct Window {
        std::string token;
        std::string label;
    };
    std::string launch_;
    mutable std::mutex mutex_;
    std::vector<Window> windows_;
};

}  // namespace ledgerlark::platform::server
