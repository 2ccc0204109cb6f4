#pragma once
// A private D-Bus session bus for this test program (its own dbus-daemon, with no
// service activation) and a notification server (python3-dbusmock's
// notification_daemon template) that tests start and stop on it.
#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace ledgerlark::test {

struct NotifyCall {
    std::string app_name;
    std::string summary;
    std::string body;
};

class PrivateBus {
public:
    // Starts the daemon and makes it this process's session bus. Call before
    // anything in the process connects to the session bus.
    static bool start();
    static void stop();
    static GDBusConnection* connection();
    static bool name_has_owner(const char* name);
};

class MockNotificationServer {
public:
    // Waits until the server owns its name. `capabilities` (blank-separated)
    // replaces what the server says it supports; empty keeps the template's
    // own list, which includes "body-markup".
    explicit MockNotificationServer(const std::string& capabilities = {});
    ~MockNotificationServer();  // stops it and waits until the name is gone
    bool running() const { return running_; }
    std::vector<NotifyCall> notify_calls() const;

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

}  // namespace ledgerlark::test
