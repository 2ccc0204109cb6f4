#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/core/log.hpp"
#include "platform/runtime/runtime.hpp"

using namespace ledgerlark;
using namespace ledgerlark::platform::runtime;
using namespace std::chrono_literals;

namespace {
// Generous real-time bound for "this happens at all"; never a speed check.
constexpr auto kEventually = 10s;

bool ready(std::future<void>& f) { return f.wait_for(kEventually) == std::future_status::ready; }
}  // namespace

TEST(Runtime, LongTaskDoesNotStarveNewOnes) {
    Runtime rt;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto long_task = rt.spawn([released] { released.wait(); });

    std::promise<void> second_ran;
    auto second = second_ran.get_future();
    rt.spawn_detached([&] { second_ran.set_value(); });
    EXPECT_TRUE(ready(second));

    // Three blocking jobs that can only finish together need three threads at once.
    std::latch all_in(3);
    std::vector<Task<void>> jobs;
    for (int i = 0; i < 3; ++i) jobs.push_back(rt.spawn_blocking([&] { all_in.arrive_and_wait(); }));
    for (auto& j : jobs) EXPECT_TRUE(std::move(j).await().has_value());

    release.set_value();
    EXPECT_TRUE(std::move(long_task).await().has_value());
}

TEST(Runtime, IdleThreadsRetireAndPoolGrowsAgain) {
    Runtime rt(real_sleeper(), RuntimeOptions{4, 4, 20ms});
    EXPECT_EQ(rt.spawn([] { return 1; }).await(), 1);
    for (auto until = std::chrono::steady_clock::now() + kEventually;
         rt.task_pool_stats().threads > 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(rt.task_pool_stats().threads, 0u);
    EXPECT_EQ(rt.spawn([] { return 2; }).await(), 2);
}

TEST(Runtime, QueuedTaskRunsWhenPoolIsAtItsCap) {
    Runtime rt(real_sleeper(), RuntimeOptions{1, 1, 1s});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> started{false};
    auto first = rt.spawn([&, released] { started = true; released.wait(); return 1; });
    while (!started) std::this_thread::yield();
    auto second = rt.spawn([] { return 2; });
    EXPECT_FALSE(second.ready());
    EXPECT_EQ(rt.task_pool_stats().queued, 1u);
    release.set_value();
    EXPECT_EQ(std::move(first).await(), 1);
    EXPECT_EQ(std::move(second).await(), 2);
}

TEST(Runtime, AwaitGivesValueOrFailureText) {
    Runtime rt;
    EXPECT_EQ(rt.spawn([] { return std::string("ok"); }).await(), "ok");
    EXPECT_TRUE(rt.spawn_blocking([] {}).await().has_value());

    auto owned = std::make_unique<int>(7);
    EXPECT_EQ(rt.spawn([p = std::move(owned)] { return *p; }).await(), 7);

    auto thrown = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); }).await();
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error(), "task raised an exception: disk on fire");

    auto odd = rt.spawn([] { throw 42; }).await();
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error(), "task raised an unknown exception");

    // A task whose own result is an error value is not a task failure.
    auto inner = rt.spawn([]() -> std::expected<int, std::string> { return std::unexpected("no key"); }).await();
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->error(), "no key");
}

TEST(Runtime, DetachedTasksRunAndTheirFailuresAreLogged) {
    auto capture = log::install_capture();
    std::promise<void> done;
    auto finished = done.get_future();
    {
        Runtime rt;
        rt.spawn_detached([] { throw std::runtime_error("lost"); });
        rt.spawn_detached([&] { done.set_value(); });
        EXPECT_TRUE(ready(finished));
    }  // joins the failing task too
    EXPECT_NE(capture.text().find("WARN ledgerlark_lib::runtime: Detached task failed error=\"task raised an exception: lost\""),
              std::string::npos)
        << capture.text();
}

TEST(Runtime, StopEndsAWaitAndShutdownCancelsQueuedTasks) {
    auto rt = std::make_unique<Runtime>(real_sleeper(), RuntimeOptions{1, 1, 1s});
    std::atomic<bool> waiting{false};
    auto sleeper_task = rt->spawn([&, r = rt.get()] {
        waiting = true;
        return r->sleep_for(1h);
    });
    auto queued = rt->spawn([] { return 1; });
    while (!waiting) std::this_thread::yield();

    rt.reset();  // requests stop, waits for the sleeping task, cancels the queued one
    EXPECT_EQ(std::move(sleeper_task).await(), false);
    auto cancelled = std::move(queued).await();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), std::string(kTaskCancelled));
}

TEST(Runtime, RequestStopEndsRealWaitPromptly) {
    Runtime rt;
    std::stop_source own;
    auto a = rt.spawn([&] { return rt.sleep_for(24h); });
    auto b = rt.spawn([&] { return rt.sleeper().sleep_for(24h, own.get_token()); });
    own.request_stop();
    EXPECT_EQ(std::move(b).await(), false);
    EXPECT_FALSE(a.ready());
    rt.request_stop();
    EXPECT_EQ(std::move(a).await(), false);
    EXPECT_FALSE(rt.sleep_for(1ms));  // already stopped: no wait at all
}

TEST(RealSleeper, ShortWaitReachesItsDeadline) {
    RealSleeper s;
    const auto before = s.now();
    EXPECT_TRUE(s.sleep_for(2ms));
    EXPECT_GE(s.now() - before, 2ms);
    EXPECT_TRUE(s.sleep_for(-5s));  // the past: no wait
}
