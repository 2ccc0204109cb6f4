/*
 * Keeps one hidden popup window in the WindowSet and shows, hides or places it. A tray click
 * places it under the click every time. show_popup_unplaced centres it only when no placement was
 * ever recorded, and that record is a flag in the GtkWindow object's data. Close requests hide the
 * window instead of destroying it, so every later call finds the same window by its label.
 */
#include "platform/shell/popup.hpp"

#include <gtk/gtk.h>

#include "platform/core/log.hpp"
#include "platform/shell/monitors.hpp"
#include "platform/shell/placement.hpp"

namespace ledgerlark::platform::shell {
namespace {

constexpr std::string_view kLogTarget = "ledgerlark_lib";
constexpr int kPopupMinWidth = 320;
constexpr int kPopupMinHeight = 480;
constexpr int kPopupMaxWidth = 720;
constexpr int kPopupMaxHeight = 960;
// Key of the object-data flag; mark_placed sets it and was_placed reads it.
constexpr const char* kPlacedKey = "ledgerlark-placed";

const log::Logger& logger() { return log::get(kLogTarget); }

void mark_placed(ShellWindow& w) { g_object_set_data(G_OBJECT(w.gtk_window()), kPlacedKey, GINT_TO_POINTER(1)); }
bool was_placed(const ShellWindow& w) { return g_object_get_data(G_OBJECT(w.gtk_window()), kPlacedKey) != nullptr; }

void raise_and_focus(ShellWindow& popup) {
    // Put on top before it is shown, so it appears above other windows; on_popup_window_event
    // drops this when focus leaves.
    popup.set_always_on_top(true);
    popup.show();
    popup.focus();
}

}  // namespace

WindowSpec popup_spec() {
    return {
        .label = kPopupLabel,
        .route = kPopupRoute,
        .title = kPopupTitle,
        .width = kPopupWidth,
        .height = kPopupHeight,
        .min_width = kPopupMinWidth,
        .min_height = kPopupMinHeight,
        .max_width = kPopupMaxWidth,
        .max_height = kPopupMaxHeight,
        .resizable = true,
        .decorated = true,
        .always_on_top = true,
        .visible = false,
        // An accessory: no taskbar or pager entry.
        .skip_taskbar = true,
    };
}

void create_popup_window(WindowSet& windows) {
    auto created = windows.create(popup_spec());
    if (created)
        logger().debug("{}", kPopupCreated);
    else
        logger().error(kPopupFailed, created.error());
}

ShellWindow* popup_window(const WindowSet& windows) { return windows.find(kPopupLabel); }

void on_tray_click(WindowSet& windows, const TrayEvent& event) {
    // Only a left-button release counts as a click; every other event is ignored.
    if (event.kind != TrayEventKind::click || event.button != MouseButton::left || event.state != ButtonState::up)
        return;
    ShellWindow* popup = popup_window(windows);
    if (!popup) {
        create_popup_window(windows);
        popup = popup_window(windows);
        // Creation failed and was logged: there is nothing to show.
        if (!popup) return;
    }
    if (popup->is_visible()) {
        popup->hide();
        return;
    }
    // With no monitor at the click point, the popup keeps its previous position.
    if (auto monitor = monitor_at_point(event.x, event.y)) {
        const Point at = place_popup(event.x, event.y, monitor->work_area, monitor->scale);
        popup->move_outer_physical(at);
        mark_placed(*popup);
        logger().debug("Popup placed at ({}, {})", at.x, at.y);
    }
    raise_and_focus(*popup);
}

void on_popup_window_event(ShellWindow& window, WindowEvent& event) {
    if (window.label() != kPopupLabel) return;
    switch (event.kind) {
        case WindowEventKind::close_requested:
            // Refusing the close keeps the window, and its placed flag, for the next toggle.
            event.close_refused = true;
            window.hide();
            break;
        case WindowEventKind::focus_changed:
            // Ignored while hidden, so hiding does not change the on-top state.
            if (window.is_visible()) window.set_always_on_top(event.focused);
            break;
    }
}

void show_popup_unplaced(WindowSet& windows) {
    ShellWindow* popup = popup_window(windows);
    if (!popup) {
        create_popup_window(windows);
        popup = popup_window(windows);
        if (!popup) return;
    }
    if (!was_placed(*popup)) {
        if (auto monitor = primary_monitor()) {
            const int s = monitor->scale;
            // The popup size in physical pixels; e.g. scale 2 gives a 760 x 1280 box to centre.
            popup->move_outer_physical(centre_in(monitor->work_area, kPopupWidth * s, kPopupHeight * s));
            mark_placed(*popup);
        }
    }
    raise_and_focus(*popup);
}

}  // namespace ledgerlark::platform::shell
