// The desktop shell on a real display (Xvfb with openbox, a private bus): the
// menu-bar icon seen by a StatusNotifierWatcher, the popup's placement and
// life, secondary windows opened through the page's own token, and the rules
// that keep pages and callers apart.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/capability.hpp"
#include "lib/shell_calls.hpp"
#include "platform/core/env.hpp"
#include "platform/runtime/runtime.hpp"
#include "config/window_icon.hpp"
#include "platform/core/log.hpp"
#include "platform/shell/downloads.hpp"
#include "platform/shell/glib_log.hpp"
#include "platform/shell/monitors.hpp"
#include "platform/shell/operations.hpp"
#include "platform/shell/popup.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/status_item.hpp"
#include "platform/shell/token_script.hpp"
#include "platform/shell/window_set.hpp"
#include "support/desktop/desktop_fixture.hpp"

namespace ledgerlark::platform::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace desk = test::desktop;
namespace server = platform::server;

constexpr const char* kTooltip = "Ledgerlark — click to open";
constexpr int kIconSide = static_cast<int>(config::kIconSize);

std::vector<std::uint8_t> program_icon() {
    const auto& icon = config::kDefaultWindowIcon;
    return {icon.rgba.begin(), icon.rgba.end()};
}

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>page</title></head>
<body style="margin:0"><p>Ledgerlark test page</p></body></html>)";

// A page whose whole surface is one link.
std::string link_page(const std::string& href, const std::string& target) {
    return fmt::format(R"(<!doctype html><html><body style="margin:0">
<a id="a" href="{}" target="{}" style="display:block;width:100vw;height:100vh">link</a></body></html>)",
                       href, target);
}

struct LinkCase {
    const char* name;
    std::string href;
    const char* target;
    std::vector<std::string> keys;
    bool handed;
};

const std::vector<LinkCase>& link_cases() {
    static const std::vector<LinkCase> cases = {
        {"blank https", "https://example.com/billing", "_blank", {}, true},
        {"ctrl https", "https://example.com/ctrl", "", {"Control_L"}, true},
        {"shift https", "https://example.com/shift", "", {"Shift_L"}, true},
        {"alt held", "https://example.com/alt", "_blank", {"Alt_L"}, false},
        {"blank file", "file:///etc/hostname", "_blank", {}, false},
        {"plain https", "https://example.com/plain", "", {}, false},
    };
    return cases;
}

std::map<std::string, std::string> test_pages() {
    std::map<std::string, std::string> pages{{"/popup", kPage}, {"/dashboard", kPage}, {"/settings", kPage}};
    for (std::size_t i = 0; i < link_cases().size(); ++i)
        pages[fmt::format("/links/{}", i)] = link_page(link_cases()[i].href, link_cases()[i].target);
    return pages;
}

struct Desktop {
    std::unique_ptr<server::PageSet> page_set = desk::html_pages(test_pages(), "/popup");
    std::shared_ptr<platform::ProcessEnvironment> env = std::make_shared<platform::ProcessEnvironment>();
    std::shared_ptr<platform::runtime::Runtime> runtime = std::make_shared<platform::runtime::Runtime>();
    // The program's shell handler: the capability and the caller's kind first,
    // then the windows.
    desk::PageServer pages{*page_set, app::make_shell_handler(env, runtime, [](server::ShellCall call) {
                               g_desktop_operations->call(std::move(call));
                           })};
    // Another local server with the same pages: its views get no token.
    desk::PageServer other_port{*page_set};
    std::vector<std::string> opened;  // addresses handed to the desktop
    std::unique_ptr<WindowSet> windows;
    std::unique_ptr<ShellOperations> operations;
    log::Capture log;
    GtkWidget* panel = nullptr;

    static inline ShellOperations* g_desktop_operations = nullptr;
};

Desktop* g_desktop = nullptr;

class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        route_glib_log();
        ASSERT_TRUE(desk::init_gtk()) << "no display: run under desktop-rig.sh";
        g_desktop = new Desktop();
        auto& d = *g_desktop;
        d.log = log::install_capture(*log::Filter::parse("debug"));
        const auto home = std::filesystem::path(std::getenv("HOME"));
        ViewConfig views{
            .origin = d.pages.origin(),
            .open_externally = [](std::string url) { g_desktop->opened.push_back(std::move(url)); },
            .download_folder = [home] { return download_folder(home); },
        };
        d.pages.give_tokens(views);
        d.windows = std::make_unique<WindowSet>(std::move(views));
        d.windows->set_listener(&on_popup_window_event);
        d.operations = std::make_unique<ShellOperations>(*d.windows, &config::is_granted);
        Desktop::g_desktop_operations = d.operations.get();
        const int strut = std::getenv("LL_TEST_STRUT") ? std::atoi(std::getenv("LL_TEST_STRUT")) : 30;
        d.panel = desk::make_top_panel(strut);
        ASSERT_TRUE(desk::spin_until([&] {
            auto m = primary_monitor();
            return m && m->work_area.y == strut;
        })) << "the window manager did not apply the panel's strut";
        create_popup_window(*d.windows);
        ASSERT_NE(popup_window(*d.windows), nullptr);
        ASSERT_TRUE(desk::wait_loaded(*popup_window(*d.windows)));
    }
    void TearDown() override {
        g_desktop->windows.reset();
        if (g_desktop->panel) gtk_widget_destroy(g_desktop->panel);
        delete g_desktop;
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

WindowSet& windows() { return *g_desktop->windows; }
ShellWindow& popup() { return *popup_window(windows()); }

std::unique_ptr<StatusItem> make_item(StatusItemCallbacks callbacks) {
    auto item = StatusItem::create(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
                                   {"com.ledgerlark.app", kTooltip, kIconSide, kIconSide, program_icon()},
                                   std::move(callbacks));
    EXPECT_TRUE(item) << (item ? "" : item.error());
    return item ? std::move(*item) : nullptr;
}

StatusItemCallbacks clicks_toggle_popup() {
    return {.on_event = [](const TrayEvent& e) { on_tray_click(windows(), e); }};
}

void hide_popup() {
    popup().hide();
    desk::spin_until([] { return !gtk_widget_get_mapped(GTK_WIDGET(popup().gtk_window())); });
}

bool popup_mapped() { return gtk_widget_get_mapped(GTK_WIDGET(popup().gtk_window())); }

// A call to a shell operation from inside a window's page, with its own token.
std::string shell_call_script(const std::string& path, const json& args) {
    return fmt::format(R"(
const s = window.{0};
const r = await fetch('/shell/{1}', {{method: 'POST',
  headers: {{'Content-Type': 'application/json', 'X-Ledgerlark-Token': s.token}}, body: JSON.stringify({2})}});
return await r.json();)",
                       kPageGlobal, path, args.dump());
}

json page_call(ShellWindow& w, const std::string& path, const json& args = json::object()) {
    auto text = desk::run_script(w, shell_call_script(path, args));
    return text ? json::parse(*text, nullptr, false) : json();
}

// ---- no watcher: the popup is shown so the program stays usable --------------------

TEST(NoWatcher, WarnsNamingTheWatcherAndShowsThePopupCentred) {
    ASSERT_FALSE(desk::name_has_owner(kWatcherName));
    g_desktop->log.clear();
    bool told = false;
    auto item = make_item({.on_no_watcher = [&] {
        told = true;
        show_popup_unplaced(windows());
    }});
    ASSERT_TRUE(desk::spin_until([&] { return told; }));
    EXPECT_NE(g_desktop->log.text().find("No org.kde.StatusNotifierWatcher on the session bus"), std::string::npos);
    ASSERT_TRUE(desk::spin_until(popup_mapped));
    const auto m = *primary_monitor();
    const Point expected = centre_in(m.work_area, kPopupWidth * m.scale, kPopupHeight * m.scale);
    EXPECT_TRUE(desk::spin_until([&] { return desk::frame_of(popup()).x == expected.x; }, 5s));
    EXPECT_EQ(desk::frame_of(popup()).y, expected.y);
    EXPECT_FALSE(item->registered());
    hide_popup();
}

// ---- the icon as the watcher sees it ---------------------------------------------

TEST(Icon, RegistersShowsItsPixmapAndTooltipAndReRegistersWhenTheWatcherRestarts) {
    auto watcher = std::make_unique<desk::FakeWatcher>();
    ASSERT_TRUE(watcher->running());
    int registrations = 0;
    auto item = make_item({.on_registered = [&] { ++registrations; }});
    ASSERT_TRUE(desk::spin_until([&] { return registrations == 1; }));
    EXPECT_TRUE(item->registered());

    auto seen = watcher->read_item();
    ASSERT_TRUE(seen && seen->is_object());
    EXPECT_EQ((*seen)["icon_width"], 32);
    EXPECT_EQ((*seen)["icon_height"], 32);
    EXPECT_EQ((*seen)["icon_bytes"], 32 * 32 * 4);
    EXPECT_EQ((*seen)["first_pixel"], json::array({0xFF, 0x6A, 0x3D, 0xE8}));   // A R G B
    EXPECT_EQ((*seen)["centre_pixel"], json::array({0xFF, 0xFF, 0xFF, 0xFF}));  // in the white emblem
    EXPECT_EQ((*seen)["tooltip_title"], kTooltip);
    EXPECT_EQ((*seen)["has_menu"], false);
    EXPECT_EQ((*seen)["item_is_menu"], false);
    EXPECT_EQ((*seen)["title"], "");

    // A new watcher knows nothing of the item: it registers again.
    watcher.reset();
    EXPECT_TRUE(desk::spin_until([&] { return !item->registered(); }));
    watcher = std::make_unique<desk::FakeWatcher>();
    ASSERT_TRUE(desk::spin_until([&] { return registrations == 2; }));
    EXPECT_EQ(watcher->registered_count(), 1u);
}

// ---- the popup under the click ----------------------------------------------------

TEST(Popup, ActivateShowsItPlacedUnderTheClickAndAgainHidesIt) {
    hide_popup();
    desk::FakeWatcher watcher;
    bool registered = false;
    auto item = make_item({.on_event = clicks_toggle_popup().on_event, .on_registered = [&] { registered = true; }});
    ASSERT_TRUE(desk::spin_until([&] { return registered; }));

    const auto monitor = *monitor_at_point(1200, 10);
    ASSERT_EQ(monitor.work_area, (Rect{0, 30, 1600, 970}));
    ASSERT_TRUE(watcher.activate(1200, 10));
    ASSERT_TRUE(desk::spin_until(popup_mapped));
    EXPECT_TRUE(desk::spin_until([] { return desk::frame_of(popup()).x == 828 && desk::frame_of(popup()).y == 38; }, 5s))
        << desk::frame_of(popup()).x << "," << desk::frame_of(popup()).y << g_desktop->log.text();
    EXPECT_TRUE(popup().is_always_on_top());
    EXPECT_TRUE(desk::spin_until([] { return desk::wm_keeps_above(popup()); }, 5s));

    ASSERT_TRUE(watcher.activate(1200, 10));
    EXPECT_TRUE(desk::spin_until([] { return !popup_mapped(); }));

    // Shown again under a new click, pushed back inside on the right: x is
    // 1600 - 380, and the window manager keeps the frame's two border pixels
    // on the screen, so the frame's right edge is the work area's.
    ASSERT_TRUE(watcher.activate(1590, 3));
    ASSERT_TRUE(desk::spin_until(popup_mapped));
    EXPECT_TRUE(desk::spin_until([] {
        const auto f = desk::frame_of(popup());
        return f.x + f.width == 1600 && f.y == 38;
    }, 5s)) << desk::frame_of(popup()).x;
    hide_popup();
}

TEST(Popup, OnlyALeftButtonReleaseActs) {
    hide_popup();
    for (auto e : {TrayEvent{TrayEventKind::click, MouseButton::right, ButtonState::up, 1200, 10},
                   TrayEvent{TrayEventKind::click, MouseButton::middle, ButtonState::up, 1200, 10},
                   TrayEvent{TrayEventKind::click, MouseButton::left, ButtonState::down, 1200, 10},
                   TrayEvent{TrayEventKind::double_click, MouseButton::left, ButtonState::up, 1200, 10},
                   TrayEvent{TrayEventKind::enter, MouseButton::left, ButtonState::up, 1200, 10}}) {
        on_tray_click(windows(), e);
    }
    desk::spin_for(200ms);
    EXPECT_FALSE(popup().is_visible());
}

TEST(Popup, CloseRequestHidesWithoutDestroying) {
    hide_popup();
    ShellWindow* before = &popup();
    on_tray_click(windows(), {TrayEventKind::click, MouseButton::left, ButtonState::up, 1200, 10});
    ASSERT_TRUE(desk::spin_until(popup_mapped));
    g_desktop->log.clear();

    gtk_window_close(popup().gtk_window());  // as the title bar's close button does
    EXPECT_TRUE(desk::spin_until([] { return !popup_mapped(); }));
    ASSERT_EQ(popup_window(windows()), before);

    on_tray_click(windows(), {TrayEventKind::click, MouseButton::left, ButtonState::up, 1200, 10});
    EXPECT_TRUE(desk::spin_until(popup_mapped));
    EXPECT_EQ(popup_window(windows()), before);
    EXPECT_EQ(g_desktop->log.text().find(kPopupCreated), std::string::npos);
    hide_popup();
}

TEST(Popup, LosingFocusDropsKeepAboveAndRegainingItRestoresIt) {
    hide_popup();
    on_tray_click(windows(), {TrayEventKind::click, MouseButton::left, ButtonState::up, 1200, 10});
    ASSERT_TRUE(desk::spin_until([] { return popup_mapped() && popup().is_focused(); }));
    ASSERT_TRUE(desk::spin_until([] { return desk::wm_keeps_above(popup()); }, 5s));

    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other), 300, 200);
    gtk_widget_show(other);
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(desk::spin_until([&] { return gtk_window_is_active(GTK_WINDOW(other)); }));
    EXPECT_TRUE(desk::spin_until([] { return !desk::wm_keeps_above(popup()); }, 5s));
    EXPECT_TRUE(popup().is_visible());
    EXPECT_FALSE(popup().is_always_on_top());

    popup().focus();  // clicking into it
    EXPECT_TRUE(desk::spin_until([] { return desk::wm_keeps_above(popup()); }, 5s));
    gtk_widget_destroy(other);
    hide_popup();
}

// ---- secondary windows, opened the way the popup page does ---------------------------

// The popup page's steps: drop keep-above, centre on the popup's monitor, reuse
// a window that exists, show, unminimize, focus.
std::string open_dashboard_script() {
    return fmt::format(R"(
const s = window.{0};
async function op(path, args) {{
  const r = await fetch('/shell/' + path, {{method: 'POST',
    headers: {{'Content-Type': 'application/json', 'X-Ledgerlark-Token': s.token}}, body: JSON.stringify(args)}});
  const j = await r.json();
  if ('error' in j) throw new Error(path + ': ' + j.error);
  return j.ok;
}}
const W = 1100, H = 700;
await op('window/set_always_on_top', {{value: false}});
const pos = await op('window/outer_position', {{}});
const size = await op('window/outer_size', {{}});
const mon = await op('window/monitor_from_point', {{x: pos.x + size.width / 2, y: pos.y + size.height / 2}});
let at = null;
if (mon) {{
  const k = mon.scaleFactor, a = mon.workArea;
  at = {{x: Math.round(a.position.x / k + Math.max(0, (a.size.width / k - W) / 2)),
        y: Math.round(a.position.y / k + Math.max(0, (a.size.height / k - H) / 2))}};
}}
const all = await op('window/get_all_windows', {{}});
if (all.includes('dashboard')) {{
  if (at) await op('window/set_position', {{label: 'dashboard', ...at}});
}} else {{
  await op('webview/create_webview_window', {{label: 'dashboard', url: '/dashboard',
    title: 'Ledgerlark — Dashboard', width: W, height: H, minWidth: 600, minHeight: 400,
    decorations: true, alwaysOnTop: false, resizable: true, ...(at || {{}})}});
  if (at) await op('window/set_position', {{label: 'dashboard', ...at}});
}}
await op('window/show', {{label: 'dashboard'}});
await op('window/unminimize', {{label: 'dashboard'}});
await op('window/set_focus', {{label: 'dashboard'}});
return at;)",
                       kPageGlobal);
}

TEST(Windows, DashboardFromThePopupIsCentredReusedAndClosedForGood) {
    hide_popup();
    on_tray_click(windows(), {TrayEventKind::click, MouseButton::left, ButtonState::up, 1200, 10});
    ASSERT_TRUE(desk::spin_until(popup_mapped));

    auto at = desk::run_script(popup(), open_dashboard_script());
    ASSERT_TRUE(at);
    const auto position = json::parse(*at);
    // Work area (0, 30, 1600, 970) at scale 1.
    ASSERT_EQ(position, (json{{"x", 250}, {"y", 165}}));
    ShellWindow* dashboard = windows().find("dashboard");
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(dashboard->opener(), "popup");
    EXPECT_EQ(dashboard->title(), "Ledgerlark — Dashboard");
    ASSERT_TRUE(desk::spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dashboard->gtk_window())); }));
    EXPECT_TRUE(desk::spin_until([&] { return desk::frame_of(*dashboard).x == 250 && desk::frame_of(*dashboard).y == 165; }, 5s))
        << desk::frame_of(*dashboard).x << "," << desk::frame_of(*dashboard).y;
    EXPECT_FALSE(popup().is_always_on_top());
    ASSERT_TRUE(desk::wait_loaded(*dashboard));
    auto label = desk::run_script(*dashboard, fmt::format("return window.{}.label;", kPageGlobal));
    EXPECT_EQ(label, "\"dashboard\"");

    // Moved away, then opened again: the same window, centred again.
    gtk_window_move(dashboard->gtk_window(), 10, 40);
    ASSERT_TRUE(desk::spin_until([&] { return desk::frame_of(*dashboard).x == 10; }, 5s));
    ASSERT_TRUE(desk::run_script(popup(), open_dashboard_script()));
    EXPECT_EQ(windows().find("dashboard"), dashboard);
    EXPECT_EQ(windows().labels(), (std::vector<std::string>{"dashboard", "popup"}));
    EXPECT_TRUE(desk::spin_until([&] { return desk::frame_of(*dashboard).x == 250; }, 5s));

    const std::string token = dashboard->token();
    gtk_window_close(dashboard->gtk_window());
    EXPECT_TRUE(desk::spin_until([] { return windows().find("dashboard") == nullptr; }));
    EXPECT_EQ(g_desktop->pages.tokens().resolve(token), std::nullopt);
    hide_popup();
}

// ---- who may do what -----------------------------------------------------------------

TEST(Security, TheTokenReachesOnlyTheServersOwnPagesAndCannotBeReplaced) {
    ShellWindow& p = popup();
    auto token = desk::run_script(p, fmt::format("return window.{}.token;", kPageGlobal));
    EXPECT_EQ(token, json(p.token()).dump());
    auto after = desk::run_script(p, fmt::format(R"(
try {{ window.{0}.token = 'x'; }} catch (e) {{}}
try {{ window.{0} = {{token: 'y'}}; }} catch (e) {{}}
try {{ delete window.{0}; }} catch (e) {{}}
try {{ Object.defineProperty(window, '{0}', {{value: {{token: 'z'}}}}); }} catch (e) {{}}
return window.{0}.token;)",
                                                  kPageGlobal));
    EXPECT_EQ(after, json(p.token()).dump());

    // A view of our own making, with the same script, on another local port.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const auto source = token_script(g_desktop->pages.origin(), "secret", "popup", "light");
    const char* allow[] = {kTokenScriptAllowList, nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_ref_sink(view);
    auto eval = [&](const char* js) {
        std::optional<std::string> out;
        bool done = false;
        struct Ctx { std::optional<std::string>* out; bool* done; } ctx{&out, &done};
        webkit_web_view_evaluate_javascript(
            view, js, -1, nullptr, nullptr, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* c = static_cast<Ctx*>(data);
                if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr)) {
                    g_autofree char* s = jsc_value_to_string(v);
                    *c->out = s;
                    g_object_unref(v);
                }
                *c->done = true;
            },
            &ctx);
        desk::spin_until([&] { return done; });
        return out;
    };
    for (auto [origin, expect] : {std::pair{g_desktop->other_port.origin(), "undefined"},
                                  std::pair{g_desktop->pages.origin(), "secret"}}) {
        webkit_web_view_load_uri(view, (origin + "/popup").c_str());
        ASSERT_TRUE(desk::spin_until([&] { return !webkit_web_view_is_loading(view); }));
        EXPECT_EQ(eval("typeof window.__LEDGERLARK__ === 'undefined' ? 'undefined' : window.__LEDGERLARK__.token"),
                  expect)
            << origin;
    }
    g_object_unref(view);
    g_object_unref(content);

    // The popup itself never leaves the local origin.
    const std::string other = g_desktop->other_port.origin() + "/popup";
    desk::run_script(p, fmt::format("window.location.href = '{}'; return 1;", other));
    desk::spin_for(500ms);
    EXPECT_TRUE(std::string(webkit_web_view_get_uri(p.view())).starts_with(g_desktop->pages.origin()));
}

TEST(Security, WindowOperationsFollowTheCallersTokenAndTheCapability) {
    hide_popup();
    on_tray_click(windows(), {TrayEventKind::click, MouseButton::left, ButtonState::up, 1200, 10});
    ASSERT_TRUE(desk::spin_until(popup_mapped));
    ASSERT_TRUE(desk::run_script(popup(), open_dashboard_script()));
    ShellWindow* dashboard = windows().find("dashboard");
    ASSERT_NE(dashboard, nullptr);
    ASSERT_TRUE(desk::wait_loaded(*dashboard));

    // The dashboard naming the popup acts on nothing.
    auto named = page_call(*dashboard, "window/hide", {{"label", "popup"}});
    EXPECT_EQ(named["error"], fmt::format(kForeignWindow, "dashboard"));
    desk::spin_for(200ms);
    EXPECT_TRUE(popup().is_visible());
    // Nor can it create a popup, or a window of a label outside the capability.
    EXPECT_TRUE(page_call(*dashboard, "webview/create_webview_window", {{"label", "popup"}, {"url", "/popup"}})
                    .contains("error"));
    EXPECT_TRUE(page_call(popup(), "webview/create_webview_window", {{"label", "evil"}, {"url", "/popup"}})
                    .contains("error"));
    EXPECT_TRUE(page_call(popup(), "webview/create_webview_window",
                          {{"label", "settings"}, {"url", "https://example.com/"}})
                    .contains("error"));
    EXPECT_EQ(windows().find("evil"), nullptr);
    EXPECT_EQ(windows().find("settings"), nullptr);

    // Operations outside the capability.
    EXPECT_EQ(page_call(popup(), "window/set_title", {{"title", "x"}})["error"],
              fmt::format(kNotAllowed, "window", "set_title"));
    EXPECT_EQ(page_call(popup(), "menu/new")["error"], fmt::format(kNotAllowed, "menu", "new"));
    // Granted to the capability but not served by the windows.
    EXPECT_EQ(page_call(popup(), "window/set_size", {{"width", 10}, {"height", 10}})["error"],
              fmt::format(kNotAllowed, "window", "set_size"));

    // The launch token has no window; an unknown token is refused.
    auto [status, launch] = g_desktop->pages.post("/shell/window/hide", g_desktop->pages.launch_token(), json::object());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(launch["error"], app::kNoWindow);
    EXPECT_EQ(g_desktop->pages.post("/shell/webview/create_webview_window", g_desktop->pages.launch_token(),
                                    {{"label", "settings"}, {"url", "/settings"}})
                  .second["error"],
              app::kNoWindow);
    EXPECT_EQ(windows().find("settings"), nullptr);
    EXPECT_EQ(g_desktop->pages.post("/shell/window/hide", std::string(64, 'b'), json::object()).first, 401);
    EXPECT_TRUE(popup().is_visible());

    // A window's own calls work.
    auto size = page_call(*dashboard, "window/outer_size");
    EXPECT_GE(size["ok"]["width"].get<int>(), 1100);
    EXPECT_EQ(page_call(*dashboard, "window/hide"), (json{{"ok", nullptr}}));
    EXPECT_TRUE(desk::spin_until([&] { return !dashboard->is_visible(); }));
    gtk_widget_destroy(GTK_WIDGET(dashboard->gtk_window()));
    hide_popup();
}

// ---- links and downloads -------------------------------------------------------------

TEST(Links, OnlyPlainNewWindowLinksInScopeGoToTheDesktop) {
    hide_popup();
    on_tray_click(windows(), {TrayEventKind::click, MouseButton::left, ButtonState::up, 1200, 10});
    ASSERT_TRUE(desk::spin_until(popup_mapped));
    for (std::size_t i = 0; i < link_cases().size(); ++i) {
        const auto& c = link_cases()[i];
        const std::string page = g_desktop->pages.origin() + fmt::format("/links/{}", i);
        webkit_web_view_load_uri(popup().view(), page.c_str());
        ASSERT_TRUE(desk::wait_loaded(popup()));
        desk::spin_for(150ms);
        g_desktop->opened.clear();
        desk::click_view(popup(), 1, c.keys);
        desk::spin_for(600ms);
        EXPECT_EQ(g_desktop->opened, c.handed ? std::vector<std::string>{c.href} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(std::string(webkit_web_view_get_uri(popup().view())), page) << c.name;
    }
    webkit_web_view_load_uri(popup().view(), (g_desktop->pages.origin() + "/popup").c_str());
    ASSERT_TRUE(desk::wait_loaded(popup()));
    hide_popup();
}

TEST(Downloads, SavedInTheDownloadFolderUnderTheSuggestedNameNeverOverwriting) {
    const auto folder = std::filesystem::path(std::getenv("HOME")) / "Downloads";
    std::filesystem::remove_all(folder);
    g_desktop->log.clear();
    const std::string script = R"(
const a = document.createElement('a');
a.href = URL.createObjectURL(new Blob(['provider,cost\nopenai,1.50\n'], {type: 'text/csv'}));
a.download = 'usage.csv';
document.body.appendChild(a);
a.click();
return 1;)";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(desk::run_script(popup(), script));
        const auto expected = folder / (i == 0 ? "usage.csv" : "usage (1).csv");
        ASSERT_TRUE(desk::spin_until([&] {
            return g_desktop->log.text().find("Download saved: " + expected.string()) != std::string::npos;
        })) << g_desktop->log.text();
        std::ifstream in(expected);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first, "provider,cost");
    }
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 2u);
}

// ---- one instance per session, GLib's log ------------------------------------------

TEST(SingleInstance, ASecondStartShowsTheRunningPopup) {
    hide_popup();
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    int shows = 0;
    auto primary = claim_instance(bus, [&] {
        ++shows;
        show_popup_unplaced(windows());
    });
    ASSERT_TRUE(primary && *primary);

    // The second start has a connection of its own and blocks while it asks.
    std::atomic<int> outcome = 0;  // 1 not primary and asked, -1 failed
    std::thread second([&] {
        g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusConnection* own = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        auto claimed = claim_instance(own, {});
        const bool asked = claimed && !*claimed && ask_running_instance_to_show(own).has_value();
        outcome = asked ? 1 : -1;
        g_object_unref(own);
    });
    ASSERT_TRUE(desk::spin_until([&] { return outcome != 0; }));
    second.join();
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(desk::spin_until(popup_mapped));
    hide_popup();
}

TEST(GlibLog, RecordsGoToTheGtkTarget) {
    g_desktop->log.clear();
    g_log_structured("Gtk", G_LOG_LEVEL_WARNING, "MESSAGE", "%s", "a widget complained");
    const auto text = g_desktop->log.text();
    EXPECT_NE(text.find(kGtkLogTarget), std::string::npos) << text;
    EXPECT_NE(text.find("a widget complained"), std::string::npos);
    EXPECT_NE(text.find("Gtk"), std::string::npos);
}

// ---- the scaled screen of the placement rules: run with GDK_SCALE=2 on 3024x1940 ------

TEST(Retina, PopupLandsAt2156x66UnderAClickAt2900x20) {
    if (primary_monitor()->scale != 2) GTEST_SKIP() << "runs on the scale-2 screen";
    hide_popup();
    desk::FakeWatcher watcher;
    bool registered = false;
    auto item = make_item({.on_event = clicks_toggle_popup().on_event, .on_registered = [&] { registered = true; }});
    ASSERT_TRUE(desk::spin_until([&] { return registered; }));
    ASSERT_EQ(monitor_at_point(2900, 20)->work_area, (Rect{0, 50, 3024, 1890}));

    ASSERT_TRUE(watcher.activate(2900, 20));
    ASSERT_TRUE(desk::spin_until(popup_mapped));
    EXPECT_TRUE(desk::spin_until([] { return desk::frame_of(popup()) .x == 2156 && desk::frame_of(popup()).y == 66; }, 5s))
        << desk::frame_of(popup()).x << "," << desk::frame_of(popup()).y;
    EXPECT_EQ(popup().outer_position(), (Point{2156, 66}));
    ASSERT_TRUE(watcher.activate(2900, 20));
    EXPECT_TRUE(desk::spin_until([] { return !popup_mapped(); }));
}

}  // namespace
}  // namespace ledgerlark::platform::shell
