#pragma once
// Helpers for the desktop tests, which run under desktop-rig.sh (Xvfb, openbox,
// a private session bus): spinning the GTK main loop until something holds, a
// loopback server with the shell routes, the fake StatusNotifierWatcher, a panel
// with a strut, and running script in a view.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/server/command_call.hpp"
#include "platform/server/page_set.hpp"
#include "platform/server/token_book.hpp"
#include "platform/shell/operations.hpp"
#include "platform/shell/placement.hpp"
#include "platform/shell/window_set.hpp"

typedef struct _GtkWidget GtkWidget;

namespace ledgerlark::test::desktop {

inline constexpr auto kPatience = std::chrono::seconds(20);

// Initialises GTK once (the rig's display); false without a display.
bool init_gtk();

// Runs the main loop until pred() holds or the time is up; pred()'s last answer.
bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = kPatience);
// Runs the main loop for a while (lets the window manager settle).
void spin_for(std::chrono::milliseconds time);

// The program's loopback server on 127.0.0.1 with a page set of the test's
// choosing, no commands, and the given shell handler for
// POST /shell/<family>/<operation>. Window tokens come from its token book.
class PageServer {
public:
    // `pages` must outlive the server.
    explicit PageServer(const platform::server::PageSet& pages, platform::server::ShellHandler shell = {});
    ~PageServer();
    std::string origin() const;
    int port() const;
    const std::string& launch_token() const;
    platform::server::TokenBook& tokens();
    // Window tokens for the views of a WindowSet, from this server's book.
    void give_tokens(platform::shell::ViewConfig& views);

    // Posts to the server from a worker thread while the main loop runs;
    // the status and body of the answer.
    std::pair<int, nlohmann::json> post(const std::string& path, const std::string& token, const nlohmann::json& body);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A page set of HTML documents by path (stored compressed, as the server wants
// them); `fallback` is served for every other path.
std::unique_ptr<platform::server::PageSet> html_pages(const std::map<std::string, std::string>& html,
                                                      const std::string& fallback);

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

// The view's visible part as WebKit drew it, one opaque 0xRRGGBB value per pixel
// (physical pixels, rows top to bottom).
struct ViewPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};
std::optional<ViewPixels> view_pixels(platform::shell::ShellWindow& window);
// The same written as a PNG file; false when it could not be taken or written.
bool save_view(platform::shell::ShellWindow& window, const std::string& path);

// A real pointer click (XTest) in the middle of the window's view, with the
// given modifier keys ("Control_L", "Alt_L", ...) held.
void click_view(platform::shell::ShellWindow& window, unsigned button, const std::vector<std::string>& keys = {});
// The same at a point of the view (logical pixels from its top left corner).
void click_view_at(platform::shell::ShellWindow& window, int x, int y, unsigned button,
                   const std::vector<std::string>& keys = {});
// A real key press and release (XTest), "Escape" for example.
void press_key(const std::string& keysym);
// The whole screen as a PNG file; false when it could not be written.
bool save_screen(const std::string& path);

// Waits until the view has finished loading.
bool wait_loaded(platform::shell::ShellWindow& window);

// The window frame's rectangle as the X server has it (physical pixels).
platform::shell::Rect frame_of(platform::shell::ShellWindow& window);
// The same for any X window, and the first window with that title (0: none).
platform::shell::Rect frame_of_xid(unsigned long xid);
unsigned long window_named(const std::string& title);
// Whether the X window is mapped and viewable.
bool is_viewable(unsigned long xid);
// Whether the window manager keeps the window above others right now.
bool wm_keeps_above(platform::shell::ShellWindow& window);

}  // namespace ledgerlark::test::desktop
