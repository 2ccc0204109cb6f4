/*
 * Builds and tracks the program's GTK top-level windows, each holding one WebKit view of a local
 * page, and carries out window-manager operations on them. WindowSet::create checks the spec,
 * draws a token, injects the token script, builds the view in the set's ephemeral context, wires
 * the Glue signal handlers, loads origin plus route and stores the window by label. Each GTK
 * window points back to its ShellWindow through object data under kWindowKey. Glue handlers
 * recover that pointer, and "destroy" leads to forget, which revokes the token and drops the
 * entry. ShellWindow geometry converts GTK's logical pixels to physical pixels with the scale
 * factor.
 */
#include "platform/shell/window_set.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "platform/core/log.hpp"
#include "platform/shell/downloads.hpp"
#include "platform/shell/navigation.hpp"
#include "platform/shell/page_theme.hpp"
#include "platform/shell/token_script.hpp"

namespace ledgerlark::platform::shell {
namespace {

constexpr std::string_view kLogTarget = "ledgerlark_lib::shell";
// Object-data key linking a GTK window to its ShellWindow. forget clears it, so signals arriving
// after that find no window.
constexpr const char* kWindowKey = "ledgerlark-window";

const log::Logger& logger() { return log::get(kLogTarget); }

// "/popup" passes. "", "popup", "//host" and "/a b" all fail. The result is appended to the origin
// in create.
bool is_route(std::string_view route) {
    // An application path only: "/popup", never an address of its own.
    return route.starts_with('/') && !route.starts_with("//") && route.find_first_of("\\\r\n\t ") == route.npos;
}

// Returns a new reference. create passes it to the view and then drops its own.
WebKitSettings* view_settings() {
    WebKitSettings* s = webkit_settings_new();
    // Measured: the GPU path and WebKit's browser-sized caches each cost
    // hundreds of megabytes for these small pages.
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // No inspector, no script-opened windows, no console echo on stdout and no swipe navigation
    // for these pages.
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    return s;
}

// Turns WebKit's action into the LinkClick that hand_to_system judges. Mod1 counts as alt, and
// Meta or Super counts as meta.
LinkClick describe_click(WebKitNavigationAction* action, bool new_window) {
    const guint mods = webkit_navigation_action_get_modifiers(action);
    return {
        .is_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
        .button = webkit_navigation_action_get_mouse_button(action),
        .alt = (mods & GDK_MOD1_MASK) != 0,
        .meta = (mods & (GDK_META_MASK | GDK_SUPER_MASK)) != 0,
        .ctrl_or_shift = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
        .new_window = new_window,
    };
}

// The window and its view in the page's background before the page paints:
// a dark window never shows a light frame while its page loads.
void paint_background(GtkWidget* window, WebKitWebView* view, bool dark) {
    // page_background gives 0–255 channels, while GdkRGBA wants 0–1, e.g. 255 becomes 1.0.
    const Rgb bg = page_background(dark);
    const GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    // The same colour as a hex CSS rule, e.g. r=18, g=52, b=86 gives #123456.
    const std::string rule = fmt::format("window {{ background-color: #{:02x}{:02x}{:02x}; }}", bg.r, bg.g, bg.b);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider.
    g_object_unref(css);
}

// Case-insensitive check of the header's first 10 characters. "Attachment; filename=a.csv"
// matches, "inline" does not, and a response without HTTP headers gives false.
bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

}  // namespace

// Signal handlers, with access to the set's internals.
struct WindowSet::Glue {
    // Null for a widget never registered or one already forgotten.
    static ShellWindow* of(gpointer widget) {
        return static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(widget), kWindowKey));
    }

    // Returning TRUE stops GTK from destroying the window. With no listener the close goes ahead.
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
        ShellWindow* w = of(widget);
        if (!w || !w->owner_->listener_) return FALSE;
        WindowEvent event{WindowEventKind::close_requested};
        w->owner_->listener_(*w, event);
        return event.close_refused ? TRUE : FALSE;
    }

    // "notify::is-active" fires on both gaining and losing focus, and the event carries the new
    // state.
    static void on_active(GObject* object, GParamSpec*, gpointer) {
        ShellWindow* w = of(object);
        if (!w || !w->owner_->listener_) return;
        WindowEvent event{WindowEventKind::focus_changed, gtk_window_is_active(GTK_WINDOW(object)) != FALSE};
        w->owner_->listener_(*w, event);
    }

    static void on_destroy(GtkWidget* widget, gpointer) {
        if (ShellWindow* w = of(widget)) w->owner_->forget(w);
    }

    // data is the WindowSet, so the handler can reach the origin and the open_externally callback.
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* set = static_cast<WindowSet*>(data);
        const auto& origin = set->config_.origin;
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
                const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                const std::string_view address = uri ? uri : "";
                // Only a same-window navigation to a local address stays in the view. A new-window
                // request never opens a view, even for a local page.
                if (!new_window && is_local_address(address, origin)) {
                    webkit_policy_decision_use(decision);
                    return TRUE;
                }
                // The address goes out only when hand_to_system agrees and a callback exists. In
                // every other case it is only logged, and either way the view ignores it.
                if (hand_to_system(describe_click(action, new_window), address) && set->config_.open_externally)
                    set->config_.open_externally(std::string(address));
                else
                    logger().debug("Navigation to another site refused in window {}",
                                   Glue::label_of_view(view));
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
                // Only the top-level document becomes a download. Subresources and frames are
                // always used as they are.
                if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision) &&
                    (is_attachment(response) || !webkit_response_policy_decision_is_mime_type_supported(response_decision)))
                    webkit_policy_decision_download(decision);
                else
                    webkit_policy_decision_use(decision);
                return TRUE;
            }
            default:
                // FALSE leaves the remaining decision types to WebKit's default handling.
                return FALSE;
        }
    }

    // "?" when the view is not yet inside a window or its window has been forgotten.
    static std::string label_of_view(WebKitWebView* view) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        ShellWindow* w = top ? of(top) : nullptr;
        return w ? w->label_ : std::string("?");
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
        if (event == WEBKIT_LOAD_FINISHED) logger().debug("{}{}", kPageLoaded, label_of_view(view));
    }

    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
        logger().warn("Web process of window {} ended ({}); reloading", label_of_view(view),
                      reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
        // Reloading gives the view a working page again instead of leaving it blank.
        webkit_web_view_reload(view);
    }

    // reserve_download_path creates the empty file that holds the name. Without a download_folder
    // callback the folder is an empty path. Returning TRUE tells WebKit the destination has been
    // decided, including the cancelled case.
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
        auto* set = static_cast<WindowSet*>(data);
        const auto folder = set->config_.download_folder ? set->config_.download_folder() : std::filesystem::path();
        auto path = reserve_download_path(folder, suggested ? suggested : "");
        if (!path) {
            logger().warn("Download refused: {}", path.error());
            webkit_download_cancel(download);
            return TRUE;
        }
        // The empty file reserved the name; the download replaces it.
        webkit_download_set_allow_overwrite(download, TRUE);
        g_autofree gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
        webkit_download_set_destination(download, uri);
        // The path travels with the download so the finished and failed handlers can find it;
        // g_free releases it with the object.
        g_object_set_data_full(G_OBJECT(download), "ledgerlark-path", g_strdup(path->c_str()), g_free);
        return TRUE;
    }

    // "finished" is also emitted after a failure, hence the check of the flag on_download_failed
    // sets.
    static void on_download_finished(WebKitDownload* download, gpointer) {
        auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "ledgerlark-path"));
        if (path && !g_object_get_data(G_OBJECT(download), "ledgerlark-failed")) logger().info("Download saved: {}", path);
    }

    static void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
        // Set before "finished" arrives, so no success line is logged for this download.
        g_object_set_data(G_OBJECT(download), "ledgerlark-failed", GINT_TO_POINTER(1));
        auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "ledgerlark-path"));
        logger().warn("Download failed: {}", error ? error->message : "unknown error");
        // Leave no empty placeholder behind.
        if (path) {
            std::error_code ec;
            // Only an empty file is removed, and the error_code overloads keep filesystem errors
            // from throwing inside a signal handler.
            if (std::filesystem::file_size(path, ec) == 0 && !ec) std::filesystem::remove(path, ec);
        }
    }

    // Handlers are connected per download. data is the WindowSet that on_decide_destination needs.
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
    }

    // Returning null creates no view. Such requests have already been judged in on_decide_policy
    // as new-window actions.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // GTK draws a select box's open list: it takes the stored theme of this
    // moment (chosen perhaps in this very window), then WebKit shows it.
    static gboolean on_show_option_menu(WebKitWebView*, WebKitOptionMenu*, GdkEvent*, GdkRectangle*, gpointer data) {
        auto* set = static_cast<WindowSet*>(data);
        if (set->config_.stored_theme) follow_theme_in_gtk(set->config_.stored_theme());
        // FALSE lets WebKit go on and show its own list.
        return FALSE;
    }
};

// One context serves all views. Later views reach it through related-view in create.
WindowSet::WindowSet(ViewConfig config) : config_(std::move(config)) {
    // Ephemeral: the pages keep nothing in web storage, so nothing is written
    // to disk for them either.
    context_ = webkit_web_context_new_ephemeral();
    // The document-viewer model keeps the least cached for these small pages.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(context_, "download-started", G_CALLBACK(Glue::on_download_started), this);
}

// Destroying a widget normally runs on_destroy, which erases its entry. The check after it erases
// the entry otherwise, so every pass shrinks the map.
WindowSet::~WindowSet() {
    while (!windows_.empty()) {
        ShellWindow* w = windows_.begin()->second.get();
        GtkWidget* widget = GTK_WIDGET(w->window_);
        gtk_widget_destroy(widget);  // "destroy" forgets the window
        if (!windows_.empty() && windows_.begin()->second.get() == w) windows_.erase(windows_.begin());
    }
    // Disconnected before the unref so no download signal reaches a set being destroyed.
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
}

// Every check runs before the token is drawn, and nothing after the draw can fail, so a refused
// window never holds a token.
std::expected<ShellWindow*, std::string> WindowSet::create(const WindowSpec& spec, std::string opener) {
    if (spec.label.empty()) return std::unexpected("A window needs a label");
    if (find(spec.label)) return std::unexpected(fmt::format("A window labelled {} exists already", spec.label));
    if (!is_route(spec.route)) return std::unexpected(fmt::format("Not an application path: {}", spec.route));
    // Both are required because forget revokes without checking.
    if (!config_.issue_token || !config_.revoke_token) return std::unexpected("No window tokens to give the view");
    auto token = config_.issue_token(spec.label);
    if (!token) return std::unexpected(token.error());

    auto window = std::unique_ptr<ShellWindow>(new ShellWindow());
    window->label_ = spec.label;
    window->token_ = *token;
    window->opener_ = std::move(opener);
    window->owner_ = this;

    // Without a stored_theme callback the system theme applies. normalize_theme maps the stored
    // name, and the desktop preference decides "dark" for it.
    const std::string stored = config_.stored_theme ? config_.stored_theme() : std::string(kThemeSystem);
    const std::string_view theme = normalize_theme(stored);
    const bool dark = theme_is_dark(theme, desktop_prefers_dark());
    // GTK widgets drawn for the view, such as select lists, follow the same theme.
    follow_theme_in_gtk(theme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string source = token_script(config_.origin, window->token_, spec.label, theme);
    // WebKit reads the allow-list as a null-terminated array.
    const char* allow[] = {kTokenScriptAllowList, nullptr};
    // Top frame only, before any page script runs, so the page sees the frozen global from its
    // first line.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // Views related to a living one share its web process (one process for all
    // windows instead of one each).
    WebKitWebView* related = nullptr;
    // Any living view will do. The loop ends on the view with the greatest label.
    for (auto& [label, other] : windows_) related = other->view_;
    WebKitSettings* settings = view_settings();
    // A related view takes its web context from the related one, so context_ is passed only for
    // the first view.
    GObject* view_object =
        related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                        "settings", settings, nullptr))
                : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                        "settings", settings, nullptr));
    // The view holds its own references to settings and content manager.
    g_object_unref(settings);
    g_object_unref(content);
    window->view_ = WEBKIT_WEB_VIEW(view_object);

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window_ = GTK_WINDOW(top);
    gtk_window_set_title(window->window_, spec.title.c_str());
    gtk_window_set_default_size(window->window_, spec.width, spec.height);
    gtk_window_set_resizable(window->window_, spec.resizable);
    gtk_window_set_decorated(window->window_, spec.decorated);
    gtk_window_set_skip_taskbar_hint(window->window_, spec.skip_taskbar);
    // One flag hides the window from both taskbar and pager.
    gtk_window_set_skip_pager_hint(window->window_, spec.skip_taskbar);
    GdkGeometry hints{};
    int mask = 0;
    // A minimum is set if either side is positive; the other side then stays 0.
    if (spec.min_width > 0 || spec.min_height > 0) {
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_width > 0 || spec.max_height > 0) {
        // An unset side becomes G_MAXSHORT. For example, max_width 500 with max_height 0 gives 500
        // by G_MAXSHORT, so only the width is bounded.
        hints.max_width = spec.max_width > 0 ? spec.max_width : G_MAXSHORT;
        hints.max_height = spec.max_height > 0 ? spec.max_height : G_MAXSHORT;
        mask |= GDK_HINT_MAX_SIZE;
    }
    // A null geometry widget applies the hints to the window itself.
    if (mask) gtk_window_set_geometry_hints(window->window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    if (spec.position) gtk_window_move(window->window_, spec.position->x, spec.position->y);
    // Through the setter, so keep_above_ agrees with GTK from the start.
    window->set_always_on_top(spec.always_on_top);
    // Painted before the view is added and the page loads, so the first frame already has the
    // page's colour.
    paint_background(top, window->view_, dark);
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(window->view_));
    gtk_widget_show(GTK_WIDGET(window->view_));

    // The link is set before any handler is connected. Window handlers need no data because they
    // reach the set through owner_.
    g_object_set_data(G_OBJECT(top), kWindowKey, window.get());
    g_signal_connect(top, "delete-event", G_CALLBACK(Glue::on_delete), nullptr);
    g_signal_connect(top, "notify::is-active", G_CALLBACK(Glue::on_active), nullptr);
    g_signal_connect(top, "destroy", G_CALLBACK(Glue::on_destroy), nullptr);
    g_signal_connect(window->view_, "decide-policy", G_CALLBACK(Glue::on_decide_policy), this);
    g_signal_connect(window->view_, "load-changed", G_CALLBACK(Glue::on_load_changed), nullptr);
    g_signal_connect(window->view_, "web-process-terminated", G_CALLBACK(Glue::on_web_process_terminated), nullptr);
    g_signal_connect(window->view_, "create", G_CALLBACK(Glue::on_create), nullptr);
    g_signal_connect(window->view_, "show-option-menu", G_CALLBACK(Glue::on_show_option_menu), this);

    const std::string url = config_.origin + spec.route;
    webkit_web_view_load_uri(window->view_, url.c_str());
    // A window made hidden stays unmapped until show().
    if (spec.visible) gtk_widget_show(top);

    ShellWindow* handle = window.get();
    // The map owns the window. The returned pointer is valid until "destroy" makes forget erase
    // it.
    windows_.emplace(spec.label, std::move(window));
    return handle;
}

ShellWindow* WindowSet::find(std::string_view label) const {
    // The transparent comparator std::less<> finds the entry from a string_view without building a
    // string.
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> WindowSet::labels() const {
    std::vector<std::string> out;
    for (auto& [label, w] : windows_) out.push_back(label);
    return out;
}

// Revokes the token, then clears the widget's link so late signals find nothing. The entry is
// erased only if it is this very window.
void WindowSet::forget(ShellWindow* window) {
    config_.revoke_token(window->token_);
    g_object_set_data(G_OBJECT(window->window_), kWindowKey, nullptr);
    auto it = windows_.find(window->label_);
    if (it != windows_.end() && it->second.get() == window) windows_.erase(it);
}

// ---- window operations ---------------------------------------------------------

namespace {
// Null until the widget is realised.
GdkWindow* gdk_of(GtkWindow* w) { return gtk_widget_get_window(GTK_WIDGET(w)); }
}  // namespace

bool ShellWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool ShellWindow::is_focused() const { return gtk_window_is_active(window_); }
bool ShellWindow::is_minimized() const {
    GdkWindow* g = gdk_of(window_);
    // An unrealised window counts as not minimized.
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
}
int ShellWindow::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
void ShellWindow::show() {
    const bool was_hidden = !is_visible();
    gtk_widget_show(GTK_WIDGET(window_));
    // GTK applies a position given while hidden only at the first map; a
    // window shown again goes back where it was unless it is moved once more.
    if (was_hidden && pending_move_) gtk_window_move(window_, pending_move_->x, pending_move_->y);
    // Cleared on every show, so a move from before an earlier show is not replayed.
    pending_move_.reset();
}
void ShellWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
void ShellWindow::focus() { gtk_window_present(window_); }
void ShellWindow::minimize() { gtk_window_iconify(window_); }
void ShellWindow::unminimize() { gtk_window_deiconify(window_); }
void ShellWindow::set_always_on_top(bool on) {
    keep_above_ = on;
    gtk_window_set_keep_above(window_, on);
}
void ShellWindow::close() { gtk_window_close(window_); }
std::string ShellWindow::title() const {
    const char* t = gtk_window_get_title(window_);
    return t ? t : "";
}

// A mapped window reports its frame, decorations included; otherwise GTK's stored position is
// used. For example, frame.x 100 at scale 2 gives 200 physical.
Point ShellWindow::outer_position() const {
    const int s = scale();
    if (GdkWindow* g = gdk_of(window_); g && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(g, &frame);
        return {frame.x * s, frame.y * s};
    }
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return {x * s, y * s};
}

Point ShellWindow::outer_size() const {
    const int s = scale();
    if (GdkWindow* g = gdk_of(window_); g && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(g, &frame);
        return {frame.width * s, frame.height * s};
    }
    // Before mapping there is no frame, so the inner size stands in.
    return inner_size();
}

// For a mapped window this is the client area's screen origin, scaled like the others.
Point ShellWindow::inner_position() const {
    const int s = scale();
    int x = 0, y = 0;
    if (GdkWindow* g = gdk_of(window_); g && gtk_widget_get_mapped(GTK_WIDGET(window_)))
        gdk_window_get_origin(g, &x, &y);
    else
        gtk_window_get_position(window_, &x, &y);
    return {x * s, y * s};
}

// GTK's size is logical: 800×600 at scale 2 gives 1600×1200.
Point ShellWindow::inner_size() const {
    const int s = scale();
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return {w * s, h * s};
}

void ShellWindow::move_outer_physical(Point p) {
    // std::max guards against a scale of 0. Integer division truncates: (301, 151) at scale 2
    // moves to (150, 75).
    const int s = std::max(1, scale());
    move_logical({p.x / s, p.y / s});
}

void ShellWindow::move_logical(Point p) {
    gtk_window_move(window_, p.x, p.y);
    // Kept for show(), which repeats the move when the window maps again.
    if (!is_visible()) pending_move_ = p;
}

// Without a pointer device nothing happens. Otherwise the drag starts with the primary button at
// the pointer's current root position.
void ShellWindow::start_dragging() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

}  // namespace ledgerlark::platform::shell
