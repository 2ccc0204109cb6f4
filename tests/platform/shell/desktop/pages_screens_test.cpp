// The real pages in the native views: the program runs headless (its server,
// commands and page set), and the three windows of the desktop shell show its
// pages with the launch token, in the light and the dark theme. Screenshots go
// to <build>/screenshots/desktop/.
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/app_harness.hpp"
#include "platform/shell/popup.hpp"
#include "platform/shell/window_set.hpp"
#include "support/desktop/desktop_fixture.hpp"
#include "support/fake_service.hpp"

namespace ledgerlark::platform::shell {
namespace {

using namespace std::chrono_literals;
namespace desk = test::desktop;

bool snapshot(ShellWindow& w, const std::filesystem::path& file) {
    struct State {
        bool done = false;
        bool ok = false;
        std::string path;
    } state{false, false, file.string()};
    webkit_web_view_get_snapshot(
        w.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                s->ok = cairo_surface_write_to_png(surface, s->path.c_str()) == CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(surface);
            }
            s->done = true;
        },
        &state);
    desk::spin_until([&] { return state.done; });
    return state.ok;
}

struct Route {
    const char* label;
    const char* route;
    int width;
    int height;
    bool has_cards;
    // Run (until it works) while waiting for the page to settle.
    const char* prepare = "";
};

TEST(PagesInNativeViews, ThreeWindowsInLightAndDark) {
    ASSERT_TRUE(desk::init_gtk());
    test::FakeService services;
    test::RunningApp app(services);
    ASSERT_FALSE(app.token().empty());
    const auto dir = std::filesystem::path(LL_BINARY_DIR) / "screenshots" / "desktop";
    std::filesystem::create_directories(dir);

    const Route routes[] = {{"popup", "/popup", 380, 640, true},
                            {"dashboard", "/dashboard", 1100, 700, true},
                            // The settings window takes the stored theme when its Preferences tab is shown.
                            {"settings", "/settings", 680, 560, false,
                             "[...document.querySelectorAll('[role=tab]')].find(t => t.textContent === 'Preferences').click();"}};
    for (const char* theme : {"light", "dark"}) {
        app.ok("save_settings", {{"settings", {{"theme", theme}}}});
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     std::string_view(theme) == "dark", nullptr);
        // The launch token: commands and events work, window operations do not.
        WindowSet windows(ViewConfig{.origin = app.url(),
                                     .open_externally = {},
                                     .download_folder = {},
                                     .issue_token = [&](const std::string&) { return std::expected<std::string, std::string>(app.token()); },
                                     .revoke_token = [](std::string_view) {}});
        int x = 0;
        for (const auto& r : routes) {
            auto w = windows.create({.label = r.label, .route = r.route, .title = r.label, .width = r.width,
                                     .height = r.height, .position = Point{x, 0}});
            ASSERT_TRUE(w) << w.error();
            x += 40;
        }
        for (const auto& r : routes) {
            ShellWindow& w = *windows.find(r.label);
            ASSERT_TRUE(desk::wait_loaded(w));
            // The page settles: its settings are read and the theme applied,
            // and the provider cards are drawn.
            const std::string ready = fmt::format(
                R"(for (let i = 0; i < 200; ++i) {{
                     try {{ {} }} catch (e) {{}}
                     const themed = document.documentElement.classList.contains('dark') === {};
                     if (themed && ({} || document.querySelector('[data-provider-id]'))) return true;
                     await new Promise(r => setTimeout(r, 50));
                   }}
                   return false;)",
                r.prepare, std::string_view(theme) == "dark" ? "true" : "false", r.has_cards ? "false" : "true");
            EXPECT_EQ(desk::run_script(w, ready), "true") << r.label << " " << theme;
            desk::spin_for(300ms);
            EXPECT_TRUE(snapshot(w, dir / fmt::format("{}-{}.png", r.label, theme))) << r.label;
        }
    }
    EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace ledgerlark::platform::shell
