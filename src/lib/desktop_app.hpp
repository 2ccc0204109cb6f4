#pragma once
// The desktop half of the start-up: GTK on the display, one running program per
// session, the windows that show the server's pages (the hidden popup first),
// the menu-bar icon, and the GTK main loop in place of the headless wait.
//
// It lives in a module of its own (ledgerlark-desktop.so, desktop_module.cpp),
// loaded only on the desktop path: a headless start or an argument error never
// binds GTK, WebKit and their libraries. The module takes the program's own
// functions (log, server, opener) from the running program, which exports them,
// so both share one log and one process state. Main thread only.
#include <signal.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "config/app_context.hpp"
#include "lib/shell_calls.hpp"
#include "platform/core/env.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/server/loopback_server.hpp"

namespace ledgerlark::app {

inline constexpr const char* kNoDisplay = "Cannot open the display";
inline constexpr const char* kNoSessionBus = "Cannot reach the session bus";
inline constexpr const char* kNoDesktopModule = "Cannot load the desktop module";
inline constexpr const char* kShownRunning = "Ledgerlark is running already: its popup was shown";

// Windows are wanted with a display (DISPLAY or WAYLAND_DISPLAY) and without --headless.
bool desktop_wanted(const platform::Environment& env, bool headless_flag);

class DesktopApp {
public:
    virtual ~DesktopApp() = default;

    // The window operations for the server's shell handler. Any thread; they
    // reach the windows once create_windows() made them (no window token exists
    // before).
    virtual WindowCalls window_calls() = 0;

    // The hidden popup on the server's /popup, then the menu-bar icon. An icon
    // that cannot be built is the error. `stored_theme` reads the theme each
    // window is made with.
    virtual std::expected<void, std::string> create_windows(platform::server::LoopbackServer& server,
                                                            const config::AppContext& context,
                                                            std::shared_ptr<const platform::Environment> env,
                                                            std::shared_ptr<platform::runtime::Runtime> runtime,
                                                            std::function<std::string()> stored_theme) = 0;

    // Runs the GTK main loop until one of the signals (blocked in every thread)
    // arrives; gives its number.
    virtual int run_until_signal(const sigset_t& signals) = 0;
};

// A desktop, or nullptr when another instance runs (it was asked to show its popup).
using DesktopOpened = std::expected<std::unique_ptr<DesktopApp>, std::string>;

// Loads the desktop module (beside the program, else in its installed library
// folder), which then chooses the display backend, routes GLib's log into the
// program's, initialises GTK and claims the session's single instance.
DesktopOpened open_desktop(const platform::Environment& env);

// What the module exports, by this name, with C linkage.
inline constexpr const char* kDesktopEntryName = "ledgerlark_open_desktop";
using DesktopEntry = void (*)(const platform::Environment* env, DesktopOpened* out);

}  // namespace ledgerlark::app
