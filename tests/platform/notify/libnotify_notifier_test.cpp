#include <gtest/gtest.h>

#include "platform/core/log.hpp"
#include "platform/notify/libnotify_notifier.hpp"
#include "private_bus.hpp"

using namespace ledgerlark;
using ledgerlark::test::MockNotificationServer;
using ledgerlark::test::PrivateBus;

namespace {

class BusEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(PrivateBus::start()) << "could not start a private D-Bus daemon"; }
    void TearDown() override { PrivateBus::stop(); }
};
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

constexpr const char* kTitle = "Ledgerlark";
constexpr const char* kAlert = "💳 kimi 余额 ¥5.00 低于 ¥10 阈值";

}  // namespace

TEST(LibnotifyNotifier, ServerReceivesTitleAndBodyForTheApplication) {
    auto capture = log::install_capture();
    MockNotificationServer server;
    ASSERT_TRUE(server.running());
    platform::notify::LibnotifyNotifier notifier;
    notifier.notify(kTitle, kAlert);
    notifier.notify(kTitle, "cut \xFF here");  // not UTF-8: sent with U+FFFD, not dropped

    const auto calls = server.notify_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].app_name, "com.ledgerlark.app");
    EXPECT_EQ(calls[0].summary, kTitle);
    EXPECT_EQ(calls[0].body, kAlert);
    EXPECT_EQ(calls[1].body, "cut \xEF\xBF\xBD here");
    EXPECT_EQ(capture.text().find("WARN"), std::string::npos) << capture.text();
}

// A server that reads the body as markup gets "<" and "&" escaped, so it shows
// them as written; one that shows plain text gets the body as it is.
TEST(LibnotifyNotifier, BodyIsEscapedForServersThatReadMarkup) {
    constexpr const char* kAlmostGone = "💳 DeepSeek 余额 <¥0.01 低于 ¥1.00 阈值 & <b>\"R&D\"</b>";
    platform::notify::LibnotifyNotifier notifier;
    {
        MockNotificationServer markup;
        ASSERT_TRUE(markup.running());
        notifier.notify("<Ledgerlark>", kAlmostGone);
        const auto calls = markup.notify_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].body, "💳 DeepSeek 余额 &lt;¥0.01 低于 ¥1.00 阈值 &amp; &lt;b&gt;&quot;R&amp;D&quot;&lt;/b&gt;");
        EXPECT_EQ(calls[0].summary, "<Ledgerlark>") << "the summary is never markup";
    }
    MockNotificationServer plain("body actions");
    ASSERT_TRUE(plain.running());
    notifier.notify(kTitle, kAlmostGone);
    const auto calls = plain.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, kAlmostGone);
}

TEST(LibnotifyNotifier, NoServerIsAWarningAndALaterServerStillGetsPosts) {
    auto capture = log::install_capture();
    ASSERT_FALSE(PrivateBus::name_has_owner("org.freedesktop.Notifications"));
    platform::notify::LibnotifyNotifier notifier;
    notifier.notify(kTitle, kAlert);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << capture.text();
    EXPECT_NE(lines[0].find(" WARN ledgerlark_lib::notify: Desktop notification not shown error="), std::string::npos)
        << lines[0];

    MockNotificationServer server;
    ASSERT_TRUE(server.running());
    notifier.notify(kTitle, "back");
    const auto calls = server.notify_calls();
    ASSERT_EQ(calls.size(), 1u) << capture.text();
    EXPECT_EQ(calls[0].body, "back");
}

TEST(LibnotifyNotifier, ReachesAServerThatReplacedTheFirstOne) {
    auto capture = log::install_capture();
    platform::notify::LibnotifyNotifier notifier;
    {
        MockNotificationServer first;
        ASSERT_TRUE(first.running());
        notifier.notify(kTitle, "one");
        ASSERT_EQ(first.notify_calls().size(), 1u);
    }
    MockNotificationServer second;
    ASSERT_TRUE(second.running());
    notifier.notify(kTitle, "two");
    const auto calls = second.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, "two");
    EXPECT_EQ(capture.text().find("WARN"), std::string::npos) << capture.text();
}
