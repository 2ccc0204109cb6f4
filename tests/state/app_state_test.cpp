#include <gtest/gtest.h>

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
