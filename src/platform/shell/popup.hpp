#pragma once
// The popup under the menu-bar icon: created hidden once, toggled by left
// clicks, placed under the click on the monitor that holds it, hidden (never
// destroyed) on a close request, kept above other windows while it has focus.
// Main thread only.
#include "platform/shell/tray_event.hpp"
#include "platform/shell/window_set.hpp"

namespace ledgerlark::platform::shell {

inline constexpr const char* kPopupLabel = "popup";
inline constexpr const char* kPopupRoute = "/popup";
inline constexpr const char* kPopupTitle = "Ledgerlark";
inline constexpr const char* kPopupCreated = "Popup window created (hidden)";
inline constexpr const char* kPopupFailed = "Failed to create popup window: {}";

// The popup's window attributes.
WindowSpec popup_spec();

// Creates the hidden popup; a failure is logged at ERROR and nothing else.
void create_popup_window(WindowSet& windows);
ShellWindow* popup_window(const WindowSet& windows);

// The icon's event handler: a left-button release toggles the popup.
void on_tray_click(WindowSet& windows, const TrayEvent& event);

// The event listener of every window; acts on the popup only.
void on_popup_window_event(ShellWindow& window, WindowEvent& event);

// Shows the popup without a click position: keep above, show, focus. A popup
// that was never placed is centred on the primary monitor first. Used when
// no menu-bar icon can be shown and when the program is started a second time.
void show_popup_unplaced(WindowSet& windows);

}  // namespace ledgerlark::platform::shell
