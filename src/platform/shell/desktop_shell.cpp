/*
 * Chooses GDK's backend from the environment and builds the desktop side: the window set, the
 * operations over it, the popup and the menu-bar icon, whose callbacks reach the window set
 * through a raw pointer that the shell owns.
 */
#include "platform/shell/desktop_shell.hpp"

#include <gdk/gdk.h>

#include "platform/core/log.hpp"
#include "platform/shell/popup.hpp"

namespace ledgerlark::platform::shell {
namespace {

// A variable set to the empty string counts as unset.
bool is_set(const Environment& env, const char* name) {
    auto v = env.get(name);
    return v && !v->empty();
}

}  // namespace

// DISPLAY is checked first, so a session that sets both variables gets X11.
DisplayKind choose_display(const Environment& env) {
    if (is_set(env, "DISPLAY")) {
        gdk_set_allowed_backends("x11");
        return DisplayKind::x11;
    }
    if (is_set(env, "WAYLAND_DISPLAY")) {
        gdk_set_allowed_backends("wayland");
        log::get("ledgerlark_lib").warn("{}", kWaylandOnly);
        return DisplayKind::wayland_only;
    }
    return DisplayKind::none;
}

std::expected<std::unique_ptr<DesktopShell>, std::string> DesktopShell::start(GDBusConnection* bus,
                                                                              DesktopOptions options) {
    // The window set sits behind its own unique_ptr, so the reference held by the operations and
    // the pointer in the icon's callbacks stay valid when the shell is handed to the caller.
    auto shell = std::unique_ptr<DesktopShell>(new DesktopShell());
    shell->windows_ = std::make_unique<WindowSet>(std::move(options.views));
    shell->windows_->set_listener(&on_popup_window_event);
    shell->operations_ = std::make_unique<ShellOperations>(*shell->windows_, std::move(options.grant));

    create_popup_window(*shell->windows_);

    WindowSet* windows = shell->windows_.get();
    auto icon = StatusItem::create(
        bus,
        {options.app_id, kTrayTooltip, options.icon_width, options.icon_height,
         std::vector<std::uint8_t>(options.icon_rgba.begin(), options.icon_rgba.end())},
        {.on_event = [windows](const TrayEvent& e) { on_tray_click(*windows, e); },
         .on_no_watcher = [windows] { show_popup_unplaced(*windows); },
         .on_registered = {}});
    // On failure the partly built shell, popup and window set included, is destroyed on return.
    if (!icon) return std::unexpected(icon.error());
    shell->icon_ = std::move(*icon);
    return shell;
}

}  // namespace ledgerlark::platform::shell
