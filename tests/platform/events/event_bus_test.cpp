/*
 * Tests the in-process event bus and the RecordingSink test double. subscribe returns a
 * Subscription whose reset removes the listener. emit delivers a named JSON payload to each
 * current listener in subscription order, and refuses names that are empty, too long or contain
 * spaces, line breaks or non-ASCII bytes, with a one-line error. RecordingSink records emitted
 * events, can be told to fail, and lets a thread wait until a given number of events with a name
 * has arrived.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/events/event_bus.hpp"
#include "platform/events/recording_sink.hpp"

using namespace ledgerlark::platform::events;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(EventBus, FansOutToEverySubscriberInOrder) {
    EventBus bus;
    std::vector<std::string> a, b;
    auto sa = bus.subscribe([&](const Event& e) { a.push_back(e.name + "=" + e.payload.dump()); });
    auto sb = bus.subscribe([&](const Event& e) { b.push_back(e.name); });
    ASSERT_TRUE(bus.emit("provider-data-updated", nullptr));
    ASSERT_TRUE(bus.emit("auto-detect-results", json{{"openai", true}}));
    EXPECT_EQ(a, (std::vector<std::string>{"provider-data-updated=null", "auto-detect-results={\"openai\":true}"}));
    EXPECT_EQ(b, (std::vector<std::string>{"provider-data-updated", "auto-detect-results"}));

    // After reset, listener a receives nothing more while b still does.
    sa.reset();
    ASSERT_TRUE(bus.emit("alert-fired", nullptr));
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.back(), "alert-fired");
}

TEST(EventBus, RefusesNamesThatCouldBreakTheStreamFraming) {
    EventBus bus;
    int calls = 0;
    auto s = bus.subscribe([&](const Event&) { ++calls; });
    // 65 characters is over the name limit, and the accented name fails on its non-ASCII bytes.
    for (std::string bad : {std::string(), std::string("a\nb"), std::string("x\r\ndata: 1"), std::string(65, 'a'),
                            std::string("sp ace"), std::string("caf\xC3\xA9")}) {
        auto r = bus.emit(bad, nullptr);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("Invalid event name: \""));
        EXPECT_EQ(r.error().find('\n'), std::string::npos);
    }
    EXPECT_EQ(calls, 0);
    // A hyphenated ASCII name is accepted; the payload here is a JSON string.
    EXPECT_TRUE(bus.emit("cli-login-timeout", "codex"));
    EXPECT_EQ(calls, 1);
}

TEST(EventBus, ThrowingListenerDoesNotStopTheOthers) {
    EventBus bus;
    int seen = 0;
    // emit still succeeds, so a throw from one listener is neither reported to the caller nor
    // stops later listeners.
    auto bad = bus.subscribe([](const Event&) { throw std::runtime_error("closed"); });
    auto good = bus.subscribe([&](const Event&) { ++seen; });
    EXPECT_TRUE(bus.emit("alert-fired", nullptr));
    EXPECT_EQ(seen, 1);
}

TEST(EventBus, UnsubscribeWaitsForACallInProgressAndMayComeFromTheListener) {
    EventBus bus;
    std::promise<void> entered, leave;
    auto left = leave.get_future().share();
    std::atomic<bool> running{false};
    auto slow = bus.subscribe([&, left](const Event&) {
        running = true;
        entered.set_value();
        left.wait();
        running = false;
    });
    // emit runs on its own thread so the main thread can reset the subscription while the listener
    // is blocked inside it.
    std::thread emitter([&] { (void)bus.emit("provider-data-updated", nullptr); });
    entered.get_future().wait();
    // The releaser frees the listener only after a delay, so if reset did not wait, running would
    // still be true at the check.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        leave.set_value();
    });
    slow.reset();  // returns only after the listener has left
    EXPECT_FALSE(running);
    emitter.join();
    releaser.join();

    Subscription self;
    int calls = 0;
    // The listener resets its own subscription during delivery without deadlocking, and the second
    // emit then reaches no one.
    self = bus.subscribe([&](const Event&) { ++calls; self.reset(); });
    (void)bus.emit("a", nullptr);
    (void)bus.emit("b", nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(EventBus, SubscriptionMayOutliveTheBus) {
    Subscription s;
    {
        EventBus bus;
        s = bus.subscribe([](const Event&) {});
    }
    // Resetting a subscription after its bus has been destroyed must still be allowed.
    s.reset();
}

TEST(RecordingSink, RecordsFailsOnRequestAndWaitsAcrossThreads) {
    RecordingSink sink;
    ASSERT_TRUE(sink.emit("provider-data-updated", nullptr));
    // From here each emit returns this error but is still recorded, as names shows.
    sink.fail_with("no window");
    auto r = sink.emit("alert-fired", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no window");
    EXPECT_EQ(sink.names(), (std::vector<std::string>{"provider-data-updated", "alert-fired"}));

    std::thread later([&] { (void)sink.emit("alert-fired", json{{"n", 2}}); });
    // wait_for blocks until two alert-fired events are recorded, and the failed emit counts as
    // one.
    EXPECT_TRUE(sink.wait_for("alert-fired", 2));
    later.join();
    EXPECT_EQ(sink.events().back().payload, (json{{"n", 2}}));
    // With a 1 ms limit and no such event, wait_for gives up and returns false.
    EXPECT_FALSE(sink.wait_for("never", 1, 1ms));
}
