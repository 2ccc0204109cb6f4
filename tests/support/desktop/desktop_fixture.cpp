#include "support/desktop/desktop_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// httplib before the X11 headers, whose macros (Success, None) break it.
#include <httplib.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <regex>

#include <fmt/format.h>

extern char** environ;

namespace ledgerlark::test::desktop {

namespace shell = platform::shell;

bool init_gtk() {
    static const bool ok = [] {
        int argc = 0;
        return gtk_init_check(&argc, nullptr) != FALSE;
    }();
    return ok;
}

bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return pred();
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

void spin_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    spin_until([&] { return std::chrono::steady_clock::now() > until; }, time + std::chrono::seconds(1));
}

// ---- page server ----------------------------------------------------------------

PageServer::PageServer() : server_(std::make_unique<httplib::Server>()) {
    launch_token_ = std::string(64, 'a');
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        auto it = pages_.find(req.path);
        if (it == pages_.end() && !fallback_.empty() && !req.path.starts_with("/assets/")) it = pages_.find(fallback_);
        if (it == pages_.end()) {
            res.status = 404;
            return;
        }
        res.set_content(it->second.second, it->second.first);
    });
    server_->Post(R"(/shell/([a-z_]+)/([a-z_]+))", [this](const httplib::Request& req, httplib::Response& res) {
        auto reply = [&](int status, const nlohmann::json& body) {
            res.status = status;
            res.set_content(body.dump(), "application/json");
        };
        if (!windows_ || !operations_) return reply(404, {{"error", "no shell"}});
        const std::string token = req.get_header_value("X-Ledgerlark-Token");
        std::optional<std::string> caller;
        if (token != launch_token_) {
            caller = windows_->label_for_token(token);
            if (!caller) return reply(401, {{"error", "Unauthorized: missing or wrong token"}});
        }
        auto body = nlohmann::json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
        std::promise<shell::ShellResult> done;
        auto answer = done.get_future();
        operations_->call(caller, req.matches[1], req.matches[2], body,
                          [&done](shell::ShellResult r) { done.set_value(std::move(r)); });
        auto result = answer.get();
        if (result) return reply(200, {{"ok", *result}});
        return reply(200, {{"error", result.error()}});
    });
    server_->set_keep_alive_max_count(100000);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

PageServer::~PageServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string PageServer::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

void PageServer::set_page(const std::string& path, std::string html) {
    set_file(path, "text/html; charset=utf-8", std::move(html));
}

void PageServer::set_file(const std::string& path, std::string content_type, std::string body) {
    std::lock_guard lock(mutex_);
    pages_[path] = {std::move(content_type), std::move(body)};
}

void PageServer::set_fallback(const std::string& path) {
    std::lock_guard lock(mutex_);
    fallback_ = path;
}

void PageServer::attach(shell::WindowSet* windows, shell::ShellOperations* operations) {
    windows_ = windows;
    operations_ = operations;
}

std::pair<int, nlohmann::json> PageServer::post(const std::string& path, const std::string& token,
                                                const nlohmann::json& body) {
    std::pair<int, nlohmann::json> out{0, nullptr};
    std::atomic<bool> finished = false;
    std::thread worker([&] {
        httplib::Client client("127.0.0.1", port_);
        httplib::Headers headers{{"X-Ledgerlark-Token", token}, {"Origin", origin()}};
        if (auto res = client.Post(path, headers, body.dump(), "application/json")) {
            out.first = res->status;
            out.second = nlohmann::json::parse(res->body, nullptr, false);
        }
        finished = true;
    });
    spin_until([&] { return finished.load(); });
    worker.join();
    return out;
}

// ---- fake watcher ---------------------------------------------------------------

namespace {

GDBusConnection* bus() {
    static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return connection;
}

std::optional<std::string> call_watcher(const char* method, GVariant* args, const char* reply_type) {
    struct State {
        bool done = false;
        std::optional<std::string> text;
    } state;
    g_dbus_connection_call(
        bus(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "com.ledgerlark.test.FakeWatcher", method,
        args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* error = nullptr;
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
                if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
                    const char* text = nullptr;
                    g_variant_get(reply, "(&s)", &text);
                    s->text = text;
                } else {
                    s->text = "";
                }
                g_variant_unref(reply);
            } else {
                g_error_free(error);
            }
            s->done = true;
        },
        &state);
    spin_until([&] { return state.done; });
    return state.text;
}

}  // namespace

bool name_has_owner(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

FakeWatcher::FakeWatcher() {
    const char* script = std::getenv("LL_FAKE_WATCHER");
    if (!script) return;
    std::string python = "/usr/bin/python3";
    std::string path = script;
    char* argv[] = {python.data(), path.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) {
        pid_ = -1;
        return;
    }
    if (!spin_until([] { return name_has_owner("org.kde.StatusNotifierWatcher"); })) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

FakeWatcher::~FakeWatcher() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    spin_until([] { return !name_has_owner("org.kde.StatusNotifierWatcher"); });
}

std::optional<nlohmann::json> FakeWatcher::read_item() {
    auto text = call_watcher("ReadItem", nullptr, "(s)");
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text, nullptr, false);
}

bool FakeWatcher::activate(int x, int y) {
    return call_watcher("Activate", g_variant_new("(ii)", x, y), nullptr).has_value();
}

std::size_t FakeWatcher::registered_count() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return 0;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const std::size_t n = g_variant_n_children(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return n;
}

// ---- screen helpers ---------------------------------------------------------------

GtkWidget* make_top_panel(int height_physical) {
    GtkWidget* panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GdkScreen* screen = gtk_widget_get_screen(panel);
    const int scale = gdk_window_get_scale_factor(gdk_screen_get_root_window(screen));
    GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gtk_window_set_type_hint(GTK_WINDOW(panel), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_decorated(GTK_WINDOW(panel), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(panel), geometry.width, height_physical / scale);
    gtk_window_move(GTK_WINDOW(panel), 0, 0);
    gtk_widget_realize(panel);
    const long width_physical = static_cast<long>(geometry.width) * scale;
    // left, right, top, bottom, then start/end pairs for each edge.
    gulong strut[12] = {0, 0, static_cast<gulong>(height_physical), 0, 0, 0, 0, 0,
                        0, static_cast<gulong>(width_physical - 1), 0, 0};
    GdkWindow* window = gtk_widget_get_window(panel);
    gdk_property_change(window, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(strut), 12);
    gdk_property_change(window, gdk_atom_intern_static_string("_NET_WM_STRUT"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(strut), 4);
    gtk_widget_show(panel);
    return panel;
}

std::optional<std::string> run_script(shell::ShellWindow& window, const std::string& script) {
    struct State {
        bool done = false;
        std::optional<std::string> json;
    } state;
    webkit_web_view_call_async_javascript_function(
        window.view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                if (jsc_value_is_undefined(value)) {
                    s->json = "undefined";
                } else {
                    char* text = jsc_value_to_json(value, 0);
                    s->json = text ? text : "null";
                    g_free(text);
                }
                g_object_unref(value);
            } else {
                s->json = std::nullopt;
                fmt::print(stderr, "script failed: {}\n", error ? error->message : "?");
                if (error) g_error_free(error);
            }
            s->done = true;
        },
        &state);
    spin_until([&] { return state.done; });
    return state.json;
}

void click_view(shell::ShellWindow& window, unsigned button, const std::vector<std::string>& keys) {
    GtkWidget* view = GTK_WIDGET(window.view());
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(view), &ox, &oy);
    GtkAllocation a{};
    gtk_widget_get_allocation(view, &a);
    const int scale = gtk_widget_get_scale_factor(view);
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XTestFakeMotionEvent(x, -1, (ox + a.x + a.width / 2) * scale, (oy + a.y + a.height / 2) * scale, CurrentTime);
    XSync(x, False);
    spin_for(std::chrono::milliseconds(50));
    std::vector<KeyCode> held;
    for (const auto& k : keys) held.push_back(XKeysymToKeycode(x, XStringToKeysym(k.c_str())));
    for (KeyCode k : held) XTestFakeKeyEvent(x, k, True, CurrentTime);
    XTestFakeButtonEvent(x, button, True, CurrentTime);
    XTestFakeButtonEvent(x, button, False, CurrentTime);
    for (KeyCode k : held) XTestFakeKeyEvent(x, k, False, CurrentTime);
    XSync(x, False);
}

bool wait_loaded(shell::ShellWindow& window) {
    return spin_until([&] { return !webkit_web_view_is_loading(window.view()); });
}

namespace {

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

unsigned long xid_of(shell::ShellWindow& window) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    return g ? gdk_x11_window_get_xid(g) : 0;
}

int number_after(const std::string& text, const std::string& label) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(label + R"(:\s+(-?\d+))"))) return std::stoi(m[1]);
    return -1;
}

}  // namespace

shell::Rect frame_of(shell::ShellWindow& window) {
    gdk_display_sync(gdk_display_get_default());
    return frame_of_xid(xid_of(window));
}

unsigned long window_named(const std::string& title) {
    const auto text = command_output(fmt::format("xwininfo -name '{}' 2>/dev/null", title));
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(R"(Window id: (0x[0-9a-f]+))"))) return 0;
    return std::stoul(m[1], nullptr, 16);
}

shell::Rect frame_of_xid(unsigned long xid) {
    // The frame is the window manager's window that holds ours: the ancestor
    // whose parent is the root window.
    std::string id = fmt::format("{}", xid);
    for (int depth = 0; depth < 8; ++depth) {
        const auto tree = command_output(fmt::format("xwininfo -tree -id {} 2>/dev/null", id));
        std::smatch m;
        if (!std::regex_search(tree, m, std::regex(R"(Parent window id: (0x[0-9a-f]+)( \(the root window\))?)"))) break;
        if (m[2].matched) break;
        id = m[1];
    }
    const auto text = command_output(fmt::format("xwininfo -id {} 2>/dev/null", id));
    return {number_after(text, "Absolute upper-left X"), number_after(text, "Absolute upper-left Y"),
            number_after(text, "Width"), number_after(text, "Height")};
}

bool wm_keeps_above(shell::ShellWindow& window) {
    gdk_display_sync(gdk_display_get_default());
    const auto text = command_output(fmt::format("xprop -id {} _NET_WM_STATE 2>/dev/null", xid_of(window)));
    return text.find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

}  // namespace ledgerlark::test::desktop
