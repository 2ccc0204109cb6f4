// A refresh cycle whose alert reaches a real notification server: libnotify
// against python3-dbusmock's notification daemon on a private session bus.
#include <gtest/gtest.h>

#include <thread>

#include "platform/notify/libnotify_notifier.hpp"
#include "platform/notify/private_bus.hpp"
#include "scheduler/refresh.hpp"
#include "scheduler_fixture.hpp"

namespace ledgerlark::scheduler {
namespace {

using ledgerlark::test::MockNotificationServer;
using ledgerlark::test::PrivateBus;

class BusEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(PrivateBus::start()) << "could not start a private D-Bus daemon"; }
    void TearDown() override { PrivateBus::stop(); }
};
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

TEST(RefreshCycleNotification, AlertIsPostedToTheDesktop) {
    MockNotificationServer server;
    ASSERT_TRUE(server.running());
    test::SchedulerFixture f;
    f.enable_only({"kimi"});
    f.store("kimi", "sk-kimi-key");
    f.service.on("GET", "/v1/users/me/balance",
                 test::Reply::json(200, R"({"code":0,"status":true,"data":{"available_balance":0.001,"voucher_balance":0,"cash_balance":0.001}})"));
    test::exec(f.db(), "DELETE FROM alert_rules; INSERT INTO alert_rules (id, provider_id, rule_type, threshold) "
                              "VALUES (3, 'kimi', 'balance_below', 10)");
    platform::runtime::Runtime runtime;
    auto app = f.handle(&runtime);
    app.notifier = std::make_shared<platform::notify::LibnotifyNotifier>();
    refresh_cycle(app, *f.state);

    std::vector<ledgerlark::test::NotifyCall> calls;
    for (int i = 0; i < 500 && calls.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        calls = server.notify_calls();
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].app_name, "com.ledgerlark.app");
    EXPECT_EQ(calls[0].summary, "Ledgerlark");
    // The server reads markup: the "<" of an almost empty balance is escaped.
    EXPECT_EQ(calls[0].body, "💳 Kimi (月之暗面) 余额 &lt;¥0.01 低于 ¥10.00 阈值");
}

}  // namespace
}  // namespace ledgerlark::scheduler
