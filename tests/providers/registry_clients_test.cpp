#include <gtest/gtest.h>

#include "providers/registry.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::providers {

TEST(Registry, HoldsTheTenClientsInOrder) {
    auto env = std::make_shared<platform::MapEnvironment>(test::no_proxy_environment());
    auto registry = build_provider_registry(env, std::make_shared<platform::SystemClock>(), "/nonexistent-home");
    ASSERT_TRUE(registry.has_value()) << registry.error();
    EXPECT_EQ((*registry)->ids(), (std::vector<std::string>{"anthropic", "openai", "openrouter", "deepseek", "kimi", "zhipu",
                                                            "cursor", "claude_code", "codex", "opencode"}));
    EXPECT_EQ((*registry)->get("codex")->billing_url(), (*registry)->get("openai")->billing_url());
}

}  // namespace ledgerlark::providers
