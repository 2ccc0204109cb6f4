// The program itself on the rig's display: its start-up registers the icon
// with the watcher and creates the hidden popup, a click toggles the popup
// under it, a second start shows the running popup and ends, a headless start
// on its data folder is refused, and without a watcher the popup is shown at once.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <memory>

#include "e2e/app_harness.hpp"
#include "support/desktop/desktop_fixture.hpp"
#include "support/fake_service.hpp"

namespace ledgerlark {
namespace {

using namespace std::chrono_literals;
namespace desk = test::desktop;

constexpr const char* kPopupTitle = "Ledgerlark";
constexpr int kPanel = 30;

class Program : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(desk::init_gtk()) << "no display: run under desktop-rig.sh";
        panel_ = desk::make_top_panel(kPanel);
        desk::spin_for(300ms);
    }
    static void TearDownTestSuite() {
        if (panel_) gtk_widget_destroy(panel_);
    }
    // The program's popup window, once it exists.
    static unsigned long popup_xid() {
        unsigned long xid = 0;
        desk::spin_until([&] { return (xid = desk::window_named(kPopupTitle)) != 0; });
        return xid;
    }
    static inline GtkWidget* panel_ = nullptr;
    test::FakeService services_;
};

TEST_F(Program, RegistersItsIconTogglesThePopupUnderTheClickAndASecondStartShowsIt) {
    desk::FakeWatcher watcher;
    ASSERT_TRUE(watcher.running());
    test::RunningApp app(services_, {}, false, test::AppMode::desktop);
    ASSERT_TRUE(desk::spin_until([&] { return watcher.registered_count() == 1; })) << app.log();
    auto item = watcher.read_item();
    ASSERT_TRUE(item && item->is_object());
    EXPECT_EQ((*item)["id"], "com.ledgerlark.app");
    EXPECT_EQ((*item)["tooltip_title"], "Ledgerlark — click to open");

    // Created hidden at start (GTK makes no X window before the first show).
    EXPECT_NE(app.log().find("Popup window created (hidden)"), std::string::npos);
    EXPECT_EQ(desk::window_named(kPopupTitle), 0u);

    // Under the click: right edge 8 px right of x = 1200, top 8 px below the panel.
    ASSERT_TRUE(watcher.activate(1200, 10));
    const unsigned long popup = popup_xid();
    ASSERT_NE(popup, 0u) << app.log();
    ASSERT_TRUE(desk::spin_until([&] { return desk::is_viewable(popup); }));
    EXPECT_TRUE(desk::spin_until([&] {
        const auto f = desk::frame_of_xid(popup);
        return f.x == 828 && f.y == kPanel + 8;
    }, 5s)) << desk::frame_of_xid(popup).x << "," << desk::frame_of_xid(popup).y;
    ASSERT_TRUE(watcher.activate(1200, 10));
    EXPECT_TRUE(desk::spin_until([&] { return !desk::is_viewable(popup); }));

    // The launch token of server.json has no window.
    auto answer = app.request("POST", "/shell/window/show",
                              {"X-Ledgerlark-Token: " + app.token(), "Origin: " + app.url(),
                               "Content-Type: application/json"},
                              "{}");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("This caller has no window"), std::string::npos) << answer.body;
    EXPECT_FALSE(desk::is_viewable(popup));

    // A second start hands over to the running program and ends with 0.
    test::RunningApp second(services_, {}, true, test::AppMode::desktop);
    EXPECT_EQ(second.start_exit_status(), 0) << second.log();
    EXPECT_TRUE(desk::spin_until([&] { return desk::is_viewable(popup); })) << app.log();
    EXPECT_EQ(watcher.registered_count(), 1u);

    // The desktop program holds its data folder: a headless start on it is refused.
    test::RunningApp headless(services_, app, {}, true);
    EXPECT_EQ(headless.start_exit_status(), 1) << headless.log();
    EXPECT_NE(headless.log().find("process " + std::to_string(app.pid()) + ", serving on " + app.url()),
              std::string::npos)
        << headless.log();

    EXPECT_EQ(app.stop(), 0) << app.log();
}

TEST_F(Program, WithoutAWatcherWarnsAndShowsThePopupCentred) {
    ASSERT_FALSE(desk::name_has_owner("org.kde.StatusNotifierWatcher"));
    test::RunningApp app(services_, {}, false, test::AppMode::desktop);
    const unsigned long popup = popup_xid();
    ASSERT_NE(popup, 0u) << app.log();
    ASSERT_TRUE(desk::spin_until([&] { return desk::is_viewable(popup); })) << app.log();
    EXPECT_NE(app.log().find("No org.kde.StatusNotifierWatcher on the session bus"), std::string::npos) << app.log();
    // Centred in the work area (0, 30, 1600, 970).
    EXPECT_TRUE(desk::spin_until([&] {
        const auto f = desk::frame_of_xid(popup);
        return f.x == (1600 - 380) / 2 && f.y == kPanel + (970 - 640) / 2;
    }, 5s)) << desk::frame_of_xid(popup).x << "," << desk::frame_of_xid(popup).y;
    EXPECT_EQ(app.stop(), 0) << app.log();
}

}  // namespace
}  // namespace ledgerlark
