// Refreshes of one provider asked for at the same time share one fetch.
#include <gtest/gtest.h>

#include <thread>

#include "scheduler/refresh.hpp"
#include "scheduler_fixture.hpp"

namespace ledgerlark::scheduler {
namespace {

using test::Reply;
using test::SchedulerFixture;

TEST(SharedRefresh, CallersDuringARunningRefreshShareItsFetch) {
    SchedulerFixture f;
    f.store("deepseek", "sk-deepseek");
    f.store("kimi", "sk-kimi");
    Reply slow = Reply::json(200, R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"1",)"
                                  R"("granted_balance":"0","topped_up_balance":"1"}]})");
    slow.delay = std::chrono::milliseconds(1500);
    f.service.on("GET", "/user/balance", slow);
    f.service.on("GET", "/v1/users/me/balance",
                 Reply::json(200, R"({"code":0,"status":true,"data":{"available_balance":1,"voucher_balance":0,)"
                                  R"("cash_balance":1}})"));
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] { refresh_one_provider(f.handle(), *f.state, "deepseek", Emit::yes); });
    // Another provider is not held up by them.
    refresh_one_provider(f.handle(), *f.state, "kimi", Emit::no);
    for (auto& t : callers) t.join();

    size_t deepseek_calls = 0;
    for (const auto& r : f.service.requests()) deepseek_calls += r.path == "/user/balance";
    EXPECT_EQ(deepseek_calls, 1u);
    EXPECT_FALSE(f.quota_types("deepseek").empty());
    EXPECT_FALSE(f.quota_types("kimi").empty());
    // Each caller that asked for the event gets it.
    EXPECT_EQ(f.events->count("provider-data-updated"), 4u);

    // Once it ended, the next refresh fetches anew.
    refresh_one_provider(f.handle(), *f.state, "deepseek", Emit::no);
    deepseek_calls = 0;
    for (const auto& r : f.service.requests()) deepseek_calls += r.path == "/user/balance";
    EXPECT_EQ(deepseek_calls, 2u);
}

}  // namespace
}  // namespace ledgerlark::scheduler
