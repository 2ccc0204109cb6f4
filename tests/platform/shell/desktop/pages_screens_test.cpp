// The real pages in the native views: the program runs headless (its server,
// commands and page set), and the three windows of the desktop shell show its
// pages with the launch token, in the light and the dark theme (on a light
// desktop), and follow the stored theme when shown again; a settings list keeps
// focus where real input left it. Screenshots go to <build>/screenshots/desktop/.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/app_harness.hpp"
#include "platform/shell/page_theme.hpp"
#include "platform/shell/popup.hpp"
#include "platform/shell/token_script.hpp"
#include "platform/shell/window_set.hpp"
#include "platform/shell/desktop/real_pages.hpp"
#include "support/desktop/desktop_fixture.hpp"
#include "support/fake_service.hpp"

namespace ledgerlark::platform::shell {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace desk = test::desktop;

bool snapshot(ShellWindow& w, const std::filesystem::path& file) { return desk::save_view(w, file.string()); }

struct Route {
    const char* label;
    const char* route;
    int width;
    int height;
    bool has_cards;
};

Rgb background_of(ShellWindow& w) {
    GdkRGBA rgba{};
    webkit_web_view_get_background_color(w.view(), &rgba);
    const auto byte = [](double v) { return static_cast<unsigned char>(v * 255.0 + 0.5); };
    return {byte(rgba.red), byte(rgba.green), byte(rgba.blue)};
}

constexpr const char* kIsDark = "return document.documentElement.classList.contains('dark');";

TEST(PagesInNativeViews, ThreeWindowsInLightAndDark) {
    ASSERT_TRUE(desk::init_gtk());
    test::FakeService services;
    test::RunningApp app(services);
    ASSERT_FALSE(app.token().empty());
    const auto dir = std::filesystem::path(LL_BINARY_DIR) / "screenshots" / "desktop";
    std::filesystem::create_directories(dir);

    const Route routes[] = {{"popup", "/popup", 380, 640, true},
                            {"dashboard", "/dashboard", 1100, 700, true},
                            {"settings", "/settings", 680, 560, false}};
    for (const char* theme : {"light", "dark"}) {
        // The desktop stays light: what shows dark is the stored theme alone.
        app.ok("save_settings", {{"settings", {{"theme", theme}}}});
        const bool dark = std::string_view(theme) == "dark";
        WindowSet windows(launch_token_views(app));
        int x = 0;
        for (const auto& r : routes) {
            auto w = windows.create({.label = r.label, .route = r.route, .title = r.label, .width = r.width,
                                     .height = r.height, .position = Point{x, 0}});
            ASSERT_TRUE(w) << w.error();
            // The view has the page's background before its page has painted.
            EXPECT_EQ(background_of(**w), page_background(dark)) << r.label << " " << theme;
            x += 40;
        }
        for (const auto& r : routes) {
            ShellWindow& w = *windows.find(r.label);
            ASSERT_TRUE(desk::wait_loaded(w));
            // The page settles: its settings are read and the theme applied,
            // and the provider cards are drawn.
            const std::string ready = fmt::format(
                R"(for (let i = 0; i < 200; ++i) {{
                     const themed = document.documentElement.classList.contains('dark') === {};
                     if (themed && ({} || document.querySelector('[data-provider-id]'))) return true;
                     await new Promise(r => setTimeout(r, 50));
                   }}
                   return false;)",
                dark ? "true" : "false", r.has_cards ? "false" : "true");
            EXPECT_EQ(desk::run_script(w, ready), "true") << r.label << " " << theme;
            desk::spin_for(300ms);
            EXPECT_TRUE(snapshot(w, dir / fmt::format("{}-{}.png", r.label, theme))) << r.label;
        }
        // Every tab of the settings window.
        ShellWindow& settings = *windows.find("settings");
        for (const char* tab : {"Fixed Costs", "Alerts", "Preferences"}) {
            const auto shown = desk::run_script(settings, fmt::format(
                R"([...document.querySelectorAll('[role=tab]')].find(t => t.textContent === '{}').click();
                   await new Promise(r => setTimeout(r, 700));
                   return true;)", tab));
            EXPECT_EQ(shown, "true") << tab;
            std::string name = tab;
            std::replace(name.begin(), name.end(), ' ', '-');
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_TRUE(snapshot(settings, dir / fmt::format("settings-{}-{}.png", name, theme))) << tab;
        }
    }
    EXPECT_EQ(app.stop(), 0);
}

TEST(PagesInNativeViews, StoredThemeAtFirstPaintAndAgainWhenShown) {
    ASSERT_TRUE(desk::init_gtk());
    test::FakeService services;
    test::RunningApp app(services);
    app.ok("save_settings", {{"settings", {{"theme", "dark"}}}});
    WindowSet windows(launch_token_views(app));
    auto made = windows.create({.label = "popup", .route = "/popup", .title = "popup", .width = 380, .height = 640});
    ASSERT_TRUE(made) << made.error();
    ShellWindow& w = **made;
    ASSERT_TRUE(desk::wait_loaded(w));
    // The page knew the theme before its settings arrived.
    EXPECT_EQ(run_text(w, fmt::format("return window.{}.theme;", kPageGlobal)), "\"dark\"");
    EXPECT_TRUE(desk::spin_until([&] { return run_text(w, kIsDark) == "true"; }));

    // Chosen elsewhere while this window stays shown: nothing changes until it is shown again.
    app.ok("save_settings", {{"settings", {{"theme", "light"}}}});
    desk::spin_for(500ms);
    EXPECT_EQ(run_text(w, kIsDark), "true");
    w.hide();
    ASSERT_TRUE(desk::spin_until([&] { return run_text(w, "return document.visibilityState;") == "\"hidden\""; }));
    w.show();
    EXPECT_TRUE(desk::spin_until([&] { return run_text(w, kIsDark) == "false"; }));
    EXPECT_EQ(app.stop(), 0);
}

bool gtk_prefers_dark() {
    gboolean on = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &on, nullptr);
    return on != FALSE;
}

// The open list of a select box is GTK's: it follows the theme chosen in the page.
TEST(PagesInNativeViews, OpenSelectListFollowsTheChosenTheme) {
    ASSERT_TRUE(desk::init_gtk());
    test::FakeService services;
    test::RunningApp app(services);
    const auto dir = std::filesystem::path(LL_BINARY_DIR) / "screenshots" / "desktop";
    std::filesystem::create_directories(dir);
    app.ok("save_settings", {{"settings", {{"theme", "light"}}}});
    WindowSet windows(launch_token_views(app));
    auto made = windows.create({.label = "settings", .route = "/settings", .title = "settings", .width = 680,
                                .height = 560, .position = Point{0, 0}});
    ASSERT_TRUE(made) << made.error();
    ShellWindow& w = **made;
    ASSERT_TRUE(desk::wait_loaded(w));
    EXPECT_FALSE(gtk_prefers_dark());
    ASSERT_EQ(run_text(w, R"(for (let i = 0; i < 200; ++i) {
        const tab = [...document.querySelectorAll('[role=tab]')].find(t => t.textContent === 'Preferences');
        if (tab) { tab.click(); break; }
        await new Promise(r => setTimeout(r, 50));
      }
      for (let i = 0; i < 200; ++i) {
        if (document.querySelector('select[aria-label=Theme]')) return true;
        await new Promise(r => setTimeout(r, 50));
      }
      return false;)"), "true");
    for (const char* theme : {"dark", "light"}) {
        // Chosen as a user would, then the list opened with a real click.
        const std::string choose = fmt::format(
            R"(const s = document.querySelector('select[aria-label=Theme]');
               s.value = '{0}';
               s.dispatchEvent(new Event('change', {{bubbles: true}}));
               for (let i = 0; i < 200; ++i) {{
                 if (document.documentElement.classList.contains('dark') === {1}) break;
                 await new Promise(r => setTimeout(r, 50));
               }}
               const r = s.getBoundingClientRect();
               return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)",
            theme, std::string_view(theme) == "dark" ? "true" : "false");
        const auto at = json::parse(run_text(w, choose), nullptr, false);
        ASSERT_TRUE(at.is_array()) << theme;
        ASSERT_TRUE(desk::spin_until([&] { return app.ok("get_settings")["theme"] == theme; })) << theme;
        desk::click_view_at(w, at[0].get<int>(), at[1].get<int>(), 1);
        desk::spin_for(800ms);
        EXPECT_EQ(gtk_prefers_dark(), std::string_view(theme) == "dark") << theme;
        EXPECT_TRUE(desk::save_screen((dir / fmt::format("settings-select-open-{}.png", theme)).string()));
        desk::press_key("Escape");
        desk::spin_for(300ms);
    }
    EXPECT_EQ(app.stop(), 0);
}

// Waits (in the page) until `condition` holds, then gives what `result` says of
// document.activeElement; "timeout" when the condition never held.
std::string focus_after(ShellWindow& w, const std::string& condition, const std::string& result) {
    return run_text(w, fmt::format(
        R"(for (let i = 0; i < 200; ++i) {{
             if ({}) {{
               await new Promise(r => setTimeout(r, 300));
               const el = document.activeElement;
               return {};
             }}
             await new Promise(r => setTimeout(r, 50));
           }}
           return "timeout";)", condition, result));
}

// A switch clicked, a cost edit ended by Escape and a ✕ pressed in the Fixed Costs
// list of the settings window, with real X input: focus stays on the switch, comes
// back to the cost and moves to the next row's ✕ once the list has been read again.
TEST(PagesInNativeViews, SettingsListKeepsFocus) {
    ASSERT_TRUE(desk::init_gtk());
    test::FakeService services;
    test::RunningApp app(services);
    for (const char* name : {"Zz desk one", "Zz desk two"})
        app.ok("add_custom_subscription", {{"name", name}, {"category", "SaaS"}, {"costMonthly", 5}, {"billingUrl", ""}});
    WindowSet windows(launch_token_views(app));
    auto made = windows.create({.label = "settings", .route = "/settings", .title = "settings", .width = 680,
                                .height = 900, .position = Point{0, 0}});
    ASSERT_TRUE(made) << made.error();
    ShellWindow& w = **made;
    ASSERT_TRUE(desk::wait_loaded(w));
    const auto at = json::parse(run_text(w, R"(for (let i = 0; i < 200; ++i) {
        const tab = [...document.querySelectorAll('[role=tab]')].find(t => t.textContent === 'Fixed Costs');
        if (tab) { tab.click(); break; }
        await new Promise(r => setTimeout(r, 50));
      }
      for (let i = 0; i < 200; ++i) {
        const s = document.querySelector('[data-subscription-id="2"] [role=switch]');
        if (s) {
          const r = s.getBoundingClientRect();
          return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
        }
        await new Promise(r => setTimeout(r, 50));
      }
      return null;)"), nullptr, false);
    ASSERT_TRUE(at.is_array());

    const std::string on_switch = R"(el === document.querySelector('[data-subscription-id="2"] [role=switch]'))";
    desk::click_view_at(w, at[0].get<int>(), at[1].get<int>(), 1);
    EXPECT_EQ(focus_after(w, R"(document.querySelector('[data-subscription-id="2"] [role=switch]').getAttribute('aria-checked') === 'true')",
                          on_switch),
              "true");

    run_text(w, R"(document.querySelector('[data-subscription-id="2"] button:not([role=switch])').focus(); return true;)");
    desk::press_key("Return");
    const std::string field = R"(document.querySelector('[aria-label="Monthly cost"]'))";
    ASSERT_EQ(focus_after(w, field, "el === " + field), "true");
    desk::press_key("Escape");
    EXPECT_EQ(focus_after(w, "!" + field, "el.textContent.endsWith('/mo')"), "true");

    const auto row = [](const char* name) {
        return fmt::format(R"([...document.querySelectorAll('[data-subscription-id]')].find(r => r.textContent.includes('{}')))", name);
    };
    run_text(w, row("Zz desk one") + ".querySelector('[data-delete]').focus(); return true;");
    desk::press_key("Return");
    EXPECT_EQ(focus_after(w, "!" + row("Zz desk one"), "el === " + row("Zz desk two") + ".querySelector('[data-delete]')"), "true");
    EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace ledgerlark::platform::shell
