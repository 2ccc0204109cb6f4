#pragma once
// Helpers for the desktop tests, which run under desktop-rig.sh (Xvfb, openbox,
// a private session bus): spinning the GTK main loop until something holds, a
// page server with the shell routes, the fake StatusNotifierWatcher, a panel
// with a strut, and running script in a view.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/operations.hpp"
#include "platform/shell/placement.hpp"
#include "platform/shell/window_set.hpp"

typedef struct _GtkWidget GtkWidget;

namespace httplib {
class Server;
}

namespace ledgerlark::test::desktop {

inline constexpr auto kPatience = std::chrono::seconds(20);

// Initialises GTK once (the rig's display); false without a display.
bool init_gtk();

// Runs the main loop until pred() holds or the time is up; pred()'s last answer.
bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = kPatience);
// Runs the main loop for a while (lets the window manager settle).
void spin_for(std::chrono::milliseconds time);

// A page server on 127.0.0.1 that serves fixed pages by path and, when given
// the shell, POST /shell/<family>/<operation> with the caller from the token
// header: the launch token has no window, a window token is its label.
class PageServer {
public:
    PageServer();
    ~PageServer();
    std::string origin() const;
    int port() const { return port_; }
    const std::string& launch_token() const { return launch_token_; }
    void set_page(const std::string& path, std::string html);
    void set_file(const std::string& path, std::string content_type, std::string body);
    // Served for every path no page is set for (the pages' document).
    void set_fallback(const std::string& path);
    void attach(platform::shell::WindowSet* windows, platform::shell::ShellOperations* operations);

    // Posts to the server from a worker thread while the main loop runs;
    // the status and body of the answer.
    std::pair<int, nlohmann::json> post(const std::string& path, const std::string& token, const nlohmann::json& body);

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string launch_token_;
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> pages_;  // path -> type, body
    std::string fallback_;
    platform::shell::WindowSet* windows_ = nullptr;
    platform::shell::ShellOperations* operations_ = nullptr;
};

// The fake StatusNotifierWatcher (fake_watcher.py) as a child process.
class FakeWatcher {
public:
    FakeWatcher();   // waits until it owns its name
    ~FakeWatcher();  // stops it and waits until the name is free
    bool running() const { return pid_ > 0; }
    std::optional<nlohmann::json> read_item();
    bool activate(int x, int y);
    std::size_t registered_count();

private:
    pid_t pid_ = -1;
};

bool name_has_owner(const char* name);

// A dock window along the top of the screen whose strut (physical pixels)
// takes that much from the work area.
GtkWidget* make_top_panel(int height_physical);

// Evaluates script in the view and gives the result as JSON text; the script
// may return a promise.
std::optional<std::string> run_script(platform::shell::ShellWindow& window, const std::string& script);

// A real pointer click (XTest) in the middle of the window's view, with the
// given modifier keys ("Control_L", "Alt_L", ...) held.
void click_view(platform::shell::ShellWindow& window, unsigned button, const std::vector<std::string>& keys = {});

// Waits until the view has finished loading.
bool wait_loaded(platform::shell::ShellWindow& window);

// The window frame's rectangle as the X server has it (physical pixels).
platform::shell::Rect frame_of(platform::shell::ShellWindow& window);
// The same for any X window, and the first window with that title (0: none).
platform::shell::Rect frame_of_xid(unsigned long xid);
unsigned long window_named(const std::string& title);
// Whether the window manager keeps the window above others right now.
bool wm_keeps_above(platform::shell::ShellWindow& window);

}  // namespace ledgerlark::test::desktop
