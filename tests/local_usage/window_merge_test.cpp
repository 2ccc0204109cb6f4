#include <gtest/gtest.h>

#include <chrono>

#include "local_usage/lookback.hpp"
#include "providers/lookback_rows.hpp"

namespace ledgerlark::local_usage {
namespace {

using providers::merge_lookback_quotas;
using providers::QuotaSnapshot;

TEST(LookbackWindow, ClampsAndComputesTheCutoff) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {30, 30}, {365, 365}, {366, 365}, {1000, 365},
                                                   {UINT32_MAX, 365}};
    for (auto [in, out] : cases) EXPECT_EQ(clamp_window_days(in), out) << in;
    const platform::SystemTime now{std::chrono::milliseconds(1'750'000'000'123)};
    EXPECT_EQ(lookback_cutoff_ms(now, 2), 1'750'000'000'123 - 2 * 86'400'000LL);
}

QuotaSnapshot row(std::string type, double used) { return {"codex", std::move(type), used, std::nullopt, std::nullopt}; }

TEST(MergeLookbackQuotas, ReplacesOldRowsAndAppendsInTableOrder) {
    std::vector<QuotaSnapshot> quotas = {row("codex_lookback_tokens", 5), row("codex_primary", 40),
                                         row("codex_lookback_cost_usd", 1), row("codex_secondary", 10)};
    LookbackUsage u{.input_tokens = 10, .output_tokens = 0, .total_tokens = 10, .cost_usd = 0.5, .cost_zen = 0,
                    .window_days = 7};
    merge_lookback_quotas("codex", quotas, u);
    std::vector<std::string> types;
    for (const auto& q : quotas) types.push_back(q.quota_type);
    EXPECT_EQ(types, (std::vector<std::string>{"codex_primary", "codex_secondary", "codex_lookback_window_days",
                                               "codex_lookback_input_tokens", "codex_lookback_tokens",
                                               "codex_lookback_cost_usd"}));
    EXPECT_EQ(quotas[2].used, 7);
    EXPECT_EQ(quotas[3].used, 10);
    EXPECT_EQ(quotas[5].used, 0.5);
    for (size_t i = 2; i < quotas.size(); ++i) {
        EXPECT_EQ(quotas[i].provider_id, "codex");
        EXPECT_FALSE(quotas[i].limit_val);
        EXPECT_FALSE(quotas[i].resets_at);
    }

    LookbackUsage full{.input_tokens = 1, .output_tokens = 2, .total_tokens = 3, .cost_usd = 4, .cost_zen = 5,
                       .window_days = 30};
    merge_lookback_quotas("opencode", quotas, full);
    types.clear();
    for (const auto& q : quotas) types.push_back(q.quota_type);
    EXPECT_EQ(types, (std::vector<std::string>{"codex_primary", "codex_secondary", "opencode_lookback_window_days",
                                               "opencode_lookback_input_tokens", "opencode_lookback_output_tokens",
                                               "opencode_lookback_tokens", "opencode_lookback_cost_usd",
                                               "opencode_lookback_cost_zen"}));
}

TEST(MergeLookbackQuotas, KeepsTheWindowRowWhenNothingWasCounted) {
    std::vector<QuotaSnapshot> quotas = {row("claude_code_lookback_tokens", 9), row("claude_code_lookback_cost_usd", 2)};
    merge_lookback_quotas("claude_code", quotas, LookbackUsage{.window_days = 30});
    ASSERT_EQ(quotas.size(), 1u);
    EXPECT_EQ(quotas[0].quota_type, "claude_code_lookback_window_days");
    EXPECT_EQ(quotas[0].used, 30);

    // All zero, window 0 included: the old rows go and nothing is appended.
    merge_lookback_quotas("claude_code", quotas, LookbackUsage{.cost_usd = -1});
    EXPECT_TRUE(quotas.empty());
}

}  // namespace
}  // namespace ledgerlark::local_usage
