#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "state/app_state.hpp"

using namespace ledgerlark::state;

TEST(DetectedCredentialsGuard, EmptyAtStartThenWholeMapReplaced) {
    DetectedCredentialsGuard guard;
    EXPECT_TRUE(guard.copy().empty());
    EXPECT_TRUE(guard.replace({{"anthropic", "sk-a"}, {"kimi", "sk-k"}}));
    EXPECT_EQ(guard.copy().size(), 2u);
    EXPECT_TRUE(guard.replace({{"kimi", "sk-k2"}}));
    EXPECT_EQ(guard.copy(), (DetectedCredentials{{"kimi", "sk-k2"}}));
}

TEST(DetectedCredentialsGuard, BrokenGuardSkipsWritesAndReadsEmpty) {
    DetectedCredentialsGuard guard;
    guard.replace({{"anthropic", "sk-a"}});
    guard.mark_broken_for_test();
    EXPECT_FALSE(guard.replace({{"openai", "sk-o"}}));
    EXPECT_TRUE(guard.copy().empty());
}

// Locks for the end's tests, left alive (and reachable) for the whole run: a
// change asked for after the end waits for good, as it would until the process
// ends.
CredentialLocks& ended_locks() {
    static CredentialLocks* const locks = new CredentialLocks;
    return *locks;
}
CredentialLocks& given_up_locks() {
    static CredentialLocks* const locks = new CredentialLocks;
    return *locks;
}

// The end lets a change under way finish, then no change of any provider starts.
TEST(CredentialLocks, FinishingWaitsForTheChangeUnderWayAndStartsNoOther) {
    auto& locks = ended_locks();
    std::promise<void> holding;
    std::atomic<bool> changed = false;
    std::thread change([&] {
        const auto held = locks.lock("kimi");
        holding.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        changed = true;
    });
    holding.get_future().wait();
    EXPECT_TRUE(locks.finish_changes(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_TRUE(changed);
    change.join();

    auto started = std::make_shared<std::atomic<int>>(0);
    for (const char* id : {"kimi", "deepseek"})
        std::thread([started, id] {
            const auto held = ended_locks().lock(id);
            ++*started;
        }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(*started, 0);
}

TEST(CredentialLocks, FinishingGivesUpAtTheDeadline) {
    auto& locks = given_up_locks();
    std::promise<void> holding, release;
    std::thread change([&] {
        const auto held = locks.lock("kimi");
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    EXPECT_FALSE(locks.finish_changes(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    release.set_value();
    change.join();
}
