// The keyboard focus ring in the real WebKitGTK windows, measured in what the
// view draws: each window is walked with real Tab presses (XTest) in the light
// and the dark theme, and at each control the pixels of the ring beside the
// middle of its top and bottom edges are set against the ground in the gap
// between the ring and the control. WebKit's own ring (a faint blue) or none at
// all would stand under 3:1. The lowest ratio of each window is printed, and a
// snapshot with the ring on the first accent button goes to
// <build>/screenshots/desktop/focus-ring-<window>-<theme>.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/app_harness.hpp"
#include "platform/shell/desktop/real_pages.hpp"
#include "platform/shell/window_set.hpp"
#include "support/desktop/desktop_fixture.hpp"
#include "support/fake_service.hpp"

namespace ledgerlark::platform::shell {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace desk = test::desktop;

constexpr double kRingMinContrast = 3.0;
// Stops walked in each window: every kind of control of the view comes within them.
constexpr int kStops = 16;

double luminance(std::uint32_t rgb) {
    const auto channel = [](unsigned v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

double contrast(std::uint32_t a, std::uint32_t b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Focused {
    std::string name;
    double x, y, width, height;
    int reach;  // outline offset plus width, whole pixels
    bool accent;
};

// The focused control, once it has been scrolled to; none when focus is on the body.
std::optional<Focused> focused(ShellWindow& w) {
    const auto answer = json::parse(run_text(w, R"(
        await new Promise(r => requestAnimationFrame(() => setTimeout(r, 80)));
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const r = el.getBoundingClientRect();
        const s = getComputedStyle(el);
        const inView = r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
        if (!inView) return null;
        const name = el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40) || el.tagName;
        const probe = document.createElement('span');
        probe.style.background = 'var(--accent-fill)';
        document.body.append(probe);
        const accentFill = getComputedStyle(probe).backgroundColor;
        probe.remove();
        return {name, x: r.left, y: r.top, width: r.width, height: r.height,
                reach: Math.ceil((parseFloat(s.outlineOffset) || 0) + (parseFloat(s.outlineWidth) || 0)),
                accent: s.backgroundColor === accentFill};)"),
                                     nullptr, false);
    if (!answer.is_object()) return std::nullopt;
    return Focused{answer["name"].get<std::string>(), answer["x"].get<double>(),     answer["y"].get<double>(),
                   answer["width"].get<double>(),     answer["height"].get<double>(), answer["reach"].get<int>(),
                   answer["accent"].get<bool>()};
}

// The ring's contrast beside the middle of the top and bottom edges: the pixel of
// most contrast within the ring's reach against the ground one pixel off the
// control. The lower of the two sides; none when neither side is in the view.
std::optional<double> ring_contrast(const desk::ViewPixels& p, const Focused& f) {
    const int cx = static_cast<int>(f.x + f.width / 2);
    const int top = static_cast<int>(std::floor(f.y)) - 1;
    const int bottom = static_cast<int>(std::ceil(f.y + f.height));
    std::optional<double> lowest;
    for (const auto& [edge, step] : {std::pair{top, -1}, std::pair{bottom, 1}}) {
        const int far = edge + step * (f.reach + 1);
        if (cx < 0 || cx >= p.width || edge < 0 || edge >= p.height || far < 0 || far >= p.height) continue;
        const std::uint32_t ground = p.at(cx, edge);
        double best = 1.0;
        for (int d = 1; d <= f.reach + 1; ++d) best = std::max(best, contrast(p.at(cx, edge + step * d), ground));
        lowest = std::min(lowest.value_or(best), best);
    }
    return lowest;
}

struct Window {
    const char* label;
    const char* route;
    int width;
    int height;
    const char* ready;  // a selector present once the page has its data
};

TEST(PagesInNativeViews, FocusRingStandsOutInBothThemes) {
    ASSERT_TRUE(desk::init_gtk());
    test::FakeService services;
    test::RunningApp app(services);
    app.ok("add_custom_subscription", {{"name", "Zz ring"}, {"category", "SaaS"}, {"costMonthly", 5}, {"billingUrl", ""}});
    const auto dir = std::filesystem::path(LL_BINARY_DIR) / "screenshots" / "desktop";
    std::filesystem::create_directories(dir);

    const Window windows_shown[] = {{"popup", "/popup", 380, 640, "[data-provider-id]"},
                                    {"dashboard", "/dashboard", 1100, 700, "[data-provider-id]"},
                                    {"settings", "/settings", 680, 560, "[data-credential-row]"}};
    for (const char* theme : {"light", "dark"}) {
        app.ok("save_settings", {{"settings", {{"theme", theme}}}});
        const bool dark = std::string_view(theme) == "dark";
        WindowSet windows(launch_token_views(app));
        for (const auto& win : windows_shown) {
            auto made = windows.create({.label = win.label, .route = win.route, .title = win.label, .width = win.width,
                                        .height = win.height, .position = Point{0, 0}});
            ASSERT_TRUE(made) << made.error();
            ShellWindow& w = **made;
            ASSERT_TRUE(desk::wait_loaded(w));
            ASSERT_EQ(run_text(w, fmt::format(R"(for (let i = 0; i < 200; ++i) {{
                    if (document.documentElement.classList.contains('dark') === {} && document.querySelector('{}')) return true;
                    await new Promise(r => setTimeout(r, 50));
                  }}
                  return false;)", dark ? "true" : "false", win.ready)),
                      "true")
                << win.label << " " << theme;
            // A real click gives the window the keyboard; the walk starts from the top.
            desk::click_view_at(w, 2, win.height - 2, 1);
            run_text(w, "document.activeElement?.blur(); window.scrollTo(0, 0); return true;");
            desk::spin_for(200ms);

            double lowest = 99;
            std::string lowest_name;
            int measured = 0;
            bool shot = false;
            for (int stop = 0; stop < kStops; ++stop) {
                desk::press_key("Tab");
                const auto f = focused(w);
                if (!f) continue;
                const auto pixels = desk::view_pixels(w);
                ASSERT_TRUE(pixels) << win.label;
                const auto ratio = ring_contrast(*pixels, *f);
                if (!ratio) continue;
                ++measured;
                EXPECT_GE(*ratio, kRingMinContrast) << win.label << " " << theme << ": \"" << f->name << "\"";
                if (*ratio < lowest) lowest = *ratio, lowest_name = f->name;
                if (f->accent && !shot)
                    shot = desk::save_view(w, (dir / fmt::format("focus-ring-{}-{}.png", win.label, theme)).string());
            }
            EXPECT_GE(measured, 4) << win.label << " " << theme;
            fmt::print("{} {}: {} rings measured, lowest {:.2f}:1 (\"{}\")\n", theme, win.label, measured, lowest, lowest_name);
        }
    }
    EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace ledgerlark::platform::shell
