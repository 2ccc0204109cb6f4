#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"

using namespace ledgerlark::platform::runtime;
using namespace std::chrono_literals;

namespace {
std::vector<Duration> durations(std::initializer_list<Duration> list) { return list; }
}  // namespace

TEST(PeriodicTimer, RejectsPeriodsOutsideItsRange) {
    ManualSleeper s;
    for (Duration bad : {Duration::zero(), Duration(-1s), Duration(kMaxPeriod + 1ns)}) {
        auto t = PeriodicTimer::start(s, bad);
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error(), std::string(kBadPeriod));
    }
    EXPECT_TRUE(PeriodicTimer::start(s, kMaxPeriod).has_value());
}

TEST(PeriodicTimer, FirstTickAtOnceThenEveryPeriod) {
    ManualSleeper s;
    auto timer = PeriodicTimer::start(s, 900s);
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->tick());  // immediate: nobody ever waited
    EXPECT_TRUE(s.pending().empty());

    std::thread ticker([&] {
        for (int i = 0; i < 2; ++i) timer->tick();
    });
    ASSERT_TRUE(s.wait_for_sleepers(1));
    EXPECT_EQ(s.pending(), durations({900s}));
    s.advance(899s);
    EXPECT_EQ(s.pending(), durations({1s}));
    s.advance(1s);
    ASSERT_TRUE(s.wait_for_sleepers(1));
    EXPECT_EQ(s.pending(), durations({900s}));
    s.advance(900s);
    ticker.join();
}

TEST(PeriodicTimer, LateCallerGetsOneTickAtOnceThenScheduleResumes) {
    ManualSleeper s;
    auto timer = PeriodicTimer::start(s, 100s);
    ASSERT_TRUE(timer);
    timer->tick();
    s.advance(250s);  // the caller was busy past the ticks due at 100 s and 200 s
    EXPECT_TRUE(timer->tick());   // one late tick, no wait
    std::thread next([&] { timer->tick(); });
    ASSERT_TRUE(s.wait_for_sleepers(1));
    EXPECT_EQ(s.pending(), durations({50s}));  // the tick due at 300 s
    s.advance(50s);
    next.join();
}

TEST(ManualSleeper, StopEndsAWaitAndReleasesItsEntry) {
    ManualSleeper s;
    std::stop_source stop;
    bool reached = true;
    std::thread waiter([&] { reached = s.sleep_for(1h, stop.get_token()); });
    ASSERT_TRUE(s.wait_for_sleepers(1));
    stop.request_stop();
    waiter.join();
    EXPECT_FALSE(reached);
    EXPECT_TRUE(s.pending().empty());
    EXPECT_FALSE(s.advance_to_next());
    EXPECT_FALSE(s.sleep_for(1s, stop.get_token()));  // stopped before it began
}

TEST(ManualSleeper, MovesItsClockAndReleasesOnlyDueSleepers) {
    ManualSleeper s;
    const auto wall = s.clock().now();
    std::mutex m;
    std::vector<int> woke;
    std::thread a([&] { s.sleep_for(10s); std::lock_guard l(m); woke.push_back(10); });
    std::thread b([&] { s.sleep_for(30s); std::lock_guard l(m); woke.push_back(30); });
    ASSERT_TRUE(s.wait_for_sleepers(2));
    EXPECT_EQ(s.pending(), durations({10s, 30s}));
    ASSERT_TRUE(s.advance_to_next());
    EXPECT_EQ(s.pending(), durations({20s}));
    a.join();
    EXPECT_EQ(woke, std::vector<int>{10});
    s.advance(1h);
    b.join();
    EXPECT_EQ(s.clock().now() - wall, 3600s + 10s);
}

// The shape of a background loop: a start-up delay, then a periodic timer whose
// first tick is consumed at once, all driven without real waiting.
TEST(Runtime, BackgroundLoopDrivenByManualSleeper) {
    ManualSleeper s;
    std::atomic<int> cycles{0};
    {
        Runtime rt(s);
        rt.spawn_detached([&] {
            if (!rt.sleep_for(3s)) return;
            ++cycles;
            auto timer = rt.interval(900s);
            if (!timer) return;
            timer->tick();
            while (timer->tick(rt.stop_token())) ++cycles;
        });
        ASSERT_TRUE(s.wait_for_sleepers(1));
        EXPECT_EQ(s.pending(), durations({3s}));
        s.advance(3s);
        ASSERT_TRUE(s.wait_for_sleepers(1));
        EXPECT_EQ(cycles, 1);
        EXPECT_EQ(s.pending(), durations({900s}));
        s.advance(900s);
        ASSERT_TRUE(s.wait_for_sleepers(1));
        EXPECT_EQ(cycles, 2);
    }  // the runtime's stop ends the loop's wait
    EXPECT_EQ(cycles, 2);
    EXPECT_TRUE(s.pending().empty());
}
