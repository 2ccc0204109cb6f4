#pragma once
// The desktop half of the start-up: GTK on the display, one running program per
// session, the windows that show the server's pages (the hidden popup first),
// the menu-bar icon, and the GTK main loop in place of the headless wait.
// Main thread only.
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
inline constexpr const char* kShownRunning = "Ledgerlark is running already: its popup was shown";

// Windows are wanted with a display (DISPLAY or WAYLAND_DISPLAY) and without --headless.
bool desktop_wanted(const platform::Environment& env, bool headless_flag);

class DesktopApp {
public:
    // Chooses the display backend, routes GLib's log into the program's,
    // initialises GTK and claims the session's single instance. Gives nullptr
    // when another instance runs: it was asked to show its popup.
    static std::expected<std::unique_ptr<DesktopApp>, std::string> open(const platform::Environment& env);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    // The window operations for the server's shell handler. Any thread; they
    // reach the windows once create_windows() made them (no window token exists
    // before).
    WindowCalls window_calls();

    // The hidden popup on the server's /popup, then the menu-bar icon. An icon
    // that cannot be built is the error. `stored_theme` reads the theme each
    // window is made with.
    std::expected<void, std::string> create_windows(platform::server::LoopbackServer& server,
                                                    const config::AppContext& context,
                                                    std::shared_ptr<const platform::Environment> env,
                                                    std::shared_ptr<platform::runtime::Runtime> runtime,
                                                    std::function<std::string()> stored_theme);

    // Runs the GTK main loop until one of the signals (blocked in every thread)
    // arrives; gives its number.
    int run_until_signal(const sigset_t& signals);

    struct Impl;

private:
    explicit DesktopApp(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ledgerlark::app
