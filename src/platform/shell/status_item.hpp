#pragma once
// The menu-bar icon: a StatusNotifierItem of the program's own on the session
// bus, registered with the StatusNotifierWatcher (and again whenever a watcher
// takes the name). Activate(x, y) is the left-button release at (x, y);
// ContextMenu and SecondaryActivate do nothing; there is no menu. Main thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/shell/tray_event.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace ledgerlark::platform::shell {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// RGBA rows (8 bits each) as the item's pixmap wants them: ARGB32 in network
// byte order, that is the bytes A, R, G, B per pixel.
std::vector<std::uint8_t> rgba_to_argb32(std::span<const std::uint8_t> rgba);

struct StatusItemOptions {
    std::string id;       // the application identifier
    std::string tooltip;  // shown as the tooltip's title
    int icon_width = 0;
    int icon_height = 0;
    std::vector<std::uint8_t> icon_rgba;  // icon_width * icon_height * 4 bytes
};

struct StatusItemCallbacks {
    std::function<void(const TrayEvent&)> on_event;
    // No watcher owned the name when the item was first set up.
    std::function<void()> on_no_watcher;
    // The watcher accepted the item (first time and after each restart).
    std::function<void()> on_registered;
};

class StatusItem {
public:
    // Exports the item, takes the name org.kde.StatusNotifierItem-<pid>-1 and
    // watches for the watcher. Fails for an icon of the wrong size or when the
    // object cannot be exported.
    static std::expected<std::unique_ptr<StatusItem>, std::string> create(GDBusConnection* bus,
                                                                          StatusItemOptions options,
                                                                          StatusItemCallbacks callbacks);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    const std::string& bus_name() const;
    bool registered() const;

    struct Impl;

private:
    explicit StatusItem(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ledgerlark::platform::shell
