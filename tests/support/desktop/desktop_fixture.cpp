#include "support/desktop/desktop_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// httplib before the X11 headers, whose macros (Success, None) break it.
#include <httplib.h>

#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <brotli/encode.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>

#include <fmt/format.h>

#include "platform/runtime/runtime.hpp"
#include "platform/server/loopback_server.hpp"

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

namespace {

// The tests' server sends no events.
class NoEvents final : public platform::server::EventSource {
public:
    std::uint64_t subscribe(platform::server::EventListener) override { return 0; }
    void unsubscribe(std::uint64_t) override {}
};

}  // namespace

struct PageServer::Impl {
    NoEvents events;
    platform::runtime::Runtime runtime;
    std::unique_ptr<platform::server::LoopbackServer> server;
};

PageServer::PageServer(const platform::server::PageSet& pages, platform::server::ShellHandler shell)
    : impl_(std::make_unique<Impl>()) {
    auto started = platform::server::LoopbackServer::start(
        pages, [](platform::server::CommandCall) { return false; },
        [rt = &impl_->runtime](std::function<void()> work) { rt->spawn_detached(std::move(work)); }, impl_->events, {},
        std::move(shell));
    if (!started) {
        fmt::print(stderr, "page server: {}\n", started.error());
        std::abort();
    }
    impl_->server = std::move(*started);
}

PageServer::~PageServer() { impl_->server->stop(); }

std::string PageServer::origin() const { return impl_->server->url(); }
int PageServer::port() const { return impl_->server->port(); }
const std::string& PageServer::launch_token() const { return impl_->server->token(); }
platform::server::TokenBook& PageServer::tokens() { return impl_->server->tokens(); }

void PageServer::give_tokens(shell::ViewConfig& views) {
    auto* book = &tokens();
    views.issue_token = [book](const std::string& label) { return book->issue_window_token(label); };
    views.revoke_token = [book](std::string_view token) { book->revoke(token); };
}

std::pair<int, nlohmann::json> PageServer::post(const std::string& path, const std::string& token,
                                                const nlohmann::json& body) {
    std::pair<int, nlohmann::json> out{0, nullptr};
    std::atomic<bool> finished = false;
    const int port = this->port();
    const std::string own_origin = origin();
    std::thread worker([&] {
        httplib::Client client("127.0.0.1", port);
        httplib::Headers headers{{"X-Ledgerlark-Token", token}, {"Origin", own_origin}};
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

std::unique_ptr<platform::server::PageSet> html_pages(const std::map<std::string, std::string>& html,
                                                      const std::string& fallback) {
    std::map<std::string, platform::server::PageFile, std::less<>> files;
    for (const auto& [path, text] : html) {
        std::string packed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
        std::size_t size = packed.size();
        BrotliEncoderCompress(BROTLI_MIN_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                              reinterpret_cast<const uint8_t*>(text.data()), &size,
                              reinterpret_cast<uint8_t*>(packed.data()));
        packed.resize(size);
        files.emplace(path, platform::server::PageFile{std::move(packed), "text/html; charset=utf-8"});
    }
    return std::make_unique<platform::server::MapPageSet>(std::move(files), fallback);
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

namespace {

// Hands WebKit's snapshot of the view's visible part to `use` (null when it failed).
void with_snapshot(shell::ShellWindow& window, const std::function<void(cairo_surface_t*)>& use) {
    struct State {
        bool done = false;
        const std::function<void(cairo_surface_t*)>* use;
    } state{false, &use};
    webkit_web_view_get_snapshot(
        window.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            (*s->use)(surface);
            if (surface) cairo_surface_destroy(surface);
            s->done = true;
        },
        &state);
    spin_until([&] { return state.done; });
}

}  // namespace

std::optional<ViewPixels> view_pixels(shell::ShellWindow& window) {
    std::optional<ViewPixels> pixels;
    with_snapshot(window, [&](cairo_surface_t* surface) {
        if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return;
        cairo_surface_flush(surface);
        ViewPixels p{.width = cairo_image_surface_get_width(surface), .height = cairo_image_surface_get_height(surface), .rgb = {}};
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        p.rgb.reserve(static_cast<std::size_t>(p.width) * p.height);
        for (int y = 0; y < p.height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            // ARGB32 with the view opaque: the low 24 bits are the colour.
            for (int x = 0; x < p.width; ++x) p.rgb.push_back(row[x] & 0xFFFFFFu);
        }
        pixels = std::move(p);
    });
    return pixels;
}

bool save_view(shell::ShellWindow& window, const std::string& path) {
    bool ok = false;
    with_snapshot(window, [&](cairo_surface_t* surface) {
        ok = surface && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    });
    return ok;
}

void click_view(shell::ShellWindow& window, unsigned button, const std::vector<std::string>& keys) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(window.view()), &a);
    click_view_at(window, a.width / 2, a.height / 2, button, keys);
}

void press_key(const std::string& keysym) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const KeyCode k = XKeysymToKeycode(x, XStringToKeysym(keysym.c_str()));
    XTestFakeKeyEvent(x, k, True, CurrentTime);
    XTestFakeKeyEvent(x, k, False, CurrentTime);
    XSync(x, False);
}

bool save_screen(const std::string& path) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!shot) return false;
    const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(shot);
    return saved;
}

void click_view_at(shell::ShellWindow& window, int px, int py, unsigned button, const std::vector<std::string>& keys) {
    GtkWidget* view = GTK_WIDGET(window.view());
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(view), &ox, &oy);
    GtkAllocation a{};
    gtk_widget_get_allocation(view, &a);
    const int scale = gtk_widget_get_scale_factor(view);
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XTestFakeMotionEvent(x, -1, (ox + a.x + px) * scale, (oy + a.y + py) * scale, CurrentTime);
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

bool is_viewable(unsigned long xid) {
    const auto text = command_output(fmt::format("xwininfo -id {} 2>/dev/null", xid));
    return text.find("Map State: IsViewable") != std::string::npos;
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
