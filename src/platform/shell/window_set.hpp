#pragma once
// The program's windows: GTK windows, each holding one WebKit view of a local
// page, found by label. Every view gets a window token of its own (injected at
// document start), drawn from the server's token book, which maps it back to the
// label of the calling page. Main thread only.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/placement.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ledgerlark::platform::shell {

// DEBUG line when a view has loaded its page, followed by the window's label.
inline constexpr const char* kPageLoaded = "Page loaded in window ";

struct WindowSpec {
    std::string label;
    std::string route;  // application-relative, "/popup"
    std::string title;
    int width = 800;    // inner size, logical pixels
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    int max_width = 0;  // 0: no maximum
    int max_height = 0;
    bool resizable = true;
    bool decorated = true;
    bool always_on_top = false;
    bool visible = true;
    bool skip_taskbar = false;
    std::optional<Point> position;  // logical pixels
};

enum class WindowEventKind { close_requested, focus_changed };

struct WindowEvent {
    WindowEventKind kind;
    bool focused = false;        // focus_changed
    bool close_refused = false;  // set by a listener to keep the window
};

class ShellWindow;
using WindowListener = std::function<void(ShellWindow&, WindowEvent&)>;

// What the views need from the rest of the program.
struct ViewConfig {
    std::string origin;  // "http://127.0.0.1:<port>"
    // Hands an address to the desktop's default handler. Called on the main
    // thread; it must not block (run the opener elsewhere).
    std::function<void(std::string url)> open_externally;
    // Where downloads go: the XDG download folder.
    std::function<std::filesystem::path()> download_folder;
    // Window tokens: drawn for a label when its window is made (from the
    // server's token book), revoked when it closes. Both are required.
    std::function<std::expected<std::string, std::string>(const std::string& label)> issue_token;
    std::function<void(std::string_view token)> revoke_token;
    // The stored theme name, read when a window is made so that the view
    // paints its first frame in it. None: the desktop's preference.
    std::function<std::string()> stored_theme;
};

class WindowSet;

// One window. Operations are those of a window manager: any may be ignored by it,
// so none reports failure beyond what GTK itself tells.
class ShellWindow {
public:
    const std::string& label() const { return label_; }
    const std::string& token() const { return token_; }
    // The label of the window whose page opened this one (empty for the popup).
    const std::string& opener() const { return opener_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    bool is_visible() const;
    bool is_focused() const;
    bool is_minimized() const;
    bool is_always_on_top() const { return keep_above_; }
    int scale() const;
    void show();
    void hide();
    void focus();
    void minimize();
    void unminimize();
    void set_always_on_top(bool on);
    // Outer (frame) position and size, physical pixels.
    Point outer_position() const;
    Point outer_size() const;
    Point inner_position() const;
    Point inner_size() const;
    void move_outer_physical(Point p);
    void move_logical(Point p);
    void close();
    // Starts a window-manager move under the pointer (the page's drag region).
    void start_dragging();
    std::string title() const;

private:
    friend class WindowSet;
    ShellWindow() = default;
    std::string label_;
    std::string token_;
    std::string opener_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool keep_above_ = false;
    std::optional<Point> pending_move_;  // logical; given while hidden
    WindowSet* owner_ = nullptr;
};

class WindowSet {
public:
    explicit WindowSet(ViewConfig config);
    ~WindowSet();
    WindowSet(const WindowSet&) = delete;
    WindowSet& operator=(const WindowSet&) = delete;

    // Builds the window and its view and starts loading the page. Fails for a
    // label that is taken, a route that is not an application path, or a token
    // that cannot be drawn.
    std::expected<ShellWindow*, std::string> create(const WindowSpec& spec, std::string opener = {});
    ShellWindow* find(std::string_view label) const;
    std::vector<std::string> labels() const;

    // Called for every window's events on the main thread.
    void set_listener(WindowListener listener) { listener_ = std::move(listener); }

    const ViewConfig& config() const { return config_; }

    struct Glue;

private:
    friend struct Glue;
    void forget(ShellWindow* window);

    ViewConfig config_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
    WindowListener listener_;
};

}  // namespace ledgerlark::platform::shell
