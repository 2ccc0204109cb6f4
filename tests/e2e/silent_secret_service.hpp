#pragma once
// A session bus of its own on which a Secret Service (org.freedesktop.secrets) is
// present but never answers: every call to it is dropped unread, so a caller
// waits until its own timeout, as behind a keyring prompt nobody answers.
#include <sys/types.h>

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace ledgerlark::test {

class SilentSecretService {
public:
    SilentSecretService();  // fails the test when the bus or the name cannot be had
    ~SilentSecretService();
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    // The bus address, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

private:
    pid_t daemon_ = -1;
    std::string address_;
    GDBusConnection* connection_ = nullptr;
};

}  // namespace ledgerlark::test
