#pragma once
// The desktop side put together, in the start-up's order: the windows (with the
// popup's event listener), the hidden popup, then the menu-bar icon whose
// clicks toggle it. Without an icon host the popup is shown once, centred, so
// the program stays usable. Main thread, after GTK is initialised.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/core/env.hpp"
#include "platform/shell/operations.hpp"
#include "platform/shell/status_item.hpp"
#include "platform/shell/window_set.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace ledgerlark::platform::shell {

inline constexpr const char* kTrayTooltip = "Ledgerlark — click to open";
inline constexpr const char* kWaylandOnly =
    "Only a Wayland display is available: the popup is shown where the compositor places it";

enum class DisplayKind { x11, wayland_only, none };

// Which display GTK is to use: X11 whenever DISPLAY is set (under a Wayland
// session through XWayland, since a Wayland toplevel can be neither placed nor
// kept above), else Wayland. Call before GTK starts; it restricts GDK's
// backends accordingly.
DisplayKind choose_display(const Environment& env);

struct DesktopOptions {
    ViewConfig views;
    Grant grant;
    std::string app_id;  // the application identifier, the icon's Id
    int icon_width = 0;
    int icon_height = 0;
    std::span<const std::uint8_t> icon_rgba;
};

class DesktopShell {
public:
    // Creates the hidden popup (a failure is logged and retried on the first
    // click) and the menu-bar icon (a failure is the error).
    static std::expected<std::unique_ptr<DesktopShell>, std::string> start(GDBusConnection* bus, DesktopOptions options);

    WindowSet& windows() { return *windows_; }
    ShellOperations& operations() { return *operations_; }
    StatusItem& icon() { return *icon_; }

private:
    DesktopShell() = default;
    std::unique_ptr<WindowSet> windows_;
    std::unique_ptr<ShellOperations> operations_;
    std::unique_ptr<StatusItem> icon_;
};

}  // namespace ledgerlark::platform::shell
