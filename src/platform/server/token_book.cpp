#include "platform/server/token_book.hpp"

#include <algorithm>

#include "platform/server/token.hpp"

namespace ledgerlark::platform::server {

// The token is drawn before the lock is taken, so the random read never holds up resolve or
// revoke; a failed draw stores nothing.
std::expected<std::string, std::string> TokenBook::issue_window_token(std::string label) {
    auto token = generate_launch_token();
    if (!token) return std::unexpected(token.error());
    std::lock_guard lock(mutex_);
    windows_.push_back(Window{*token, std::move(label)});
    return *token;
}

void TokenBook::revoke(std::string_view token) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const Window& w) { return constant_time_equals(w.token, token); });
}

// Checks the launch token first, then every window without stopping at a match; the first match
// wins, so a window entry equal to the launch token still resolves as launch.
std::optional<Caller> TokenBook::resolve(std::string_view token) const {
    std::optional<Caller> found;
    if (constant_time_equals(launch_, token)) found = Caller{Caller::Kind::launch, {}};
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_)
        if (constant_time_equals(w.token, token) && !found) found = Caller{Caller::Kind::window, w.label};
    return found;
}

}  // namespace ledgerlark::platform::server
