#pragma once
// Desktop notifications over org.freedesktop.Notifications through libnotify.
// libnotify is initialised once per process, at the first post, for the
// application identifier. notify() waits for the notification server's answer
// (a D-Bus round trip); a caller that must not wait runs it as a detached task.
// No session bus or no notification server: a WARN line, never a failure.
#include <mutex>
#include <string>
#include <string_view>

#include "platform/notify/notifier.hpp"

namespace ledgerlark::platform::notify {

class LibnotifyNotifier final : public Notifier {
public:
    LibnotifyNotifier();
    void notify(std::string_view title, std::string_view body) override;

private:
    std::mutex mutex_;  // libnotify's shared state is not safe for concurrent posts
};

}  // namespace ledgerlark::platform::notify
