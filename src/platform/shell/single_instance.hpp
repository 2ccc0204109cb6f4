#pragma once
// One running program per session: the first start owns the bus name
// com.ledgerlark.app and answers ShowPopup; a later start asks it to show the
// popup and ends.
#include <expected>
#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace ledgerlark::platform::shell {

inline constexpr const char* kInstanceName = "com.ledgerlark.app";
inline constexpr const char* kInstancePath = "/com/ledgerlark/app";
inline constexpr const char* kInstanceInterface = "com.ledgerlark.app.Instance";

class PrimaryInstance {
public:
    ~PrimaryInstance();
    PrimaryInstance(const PrimaryInstance&) = delete;
    PrimaryInstance& operator=(const PrimaryInstance&) = delete;
    struct Impl;
    explicit PrimaryInstance(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Tries to become the running instance. Success with an owner object (keep it
// alive; `on_show` runs on the main thread for each later start), success with
// nullptr when another instance runs already, or an error when the bus cannot
// be asked.
std::expected<std::unique_ptr<PrimaryInstance>, std::string> claim_instance(GDBusConnection* bus,
                                                                            std::function<void()> on_show);

// Asks the running instance to show its popup (waits for its answer).
std::expected<void, std::string> ask_running_instance_to_show(GDBusConnection* bus);

}  // namespace ledgerlark::platform::shell
