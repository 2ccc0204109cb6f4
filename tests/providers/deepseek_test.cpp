#include "providers/deepseek.hpp"

#include <gtest/gtest.h>

#include "support/client_checks.hpp"

namespace ledgerlark::providers {
namespace {

using namespace test;

constexpr const char* kPath = "/user/balance";
constexpr const char* kKey = "sk-deepseek-123";
const std::string kBalance =
    R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"110.00","granted_balance":"10.00","topped_up_balance":"100.00"}]})";

using Fixture = ClientFixture<DeepSeekProvider>;

TEST(DeepSeekClient, FixedTexts) {
    Fixture f;
    EXPECT_EQ(f.client.id(), "deepseek");
    EXPECT_EQ(f.client.display_name(), "DeepSeek");
    EXPECT_EQ(f.client.category(), "AI");
    EXPECT_EQ(f.client.billing_url(), f.service.base_url() + "/usage");
}

TEST(DeepSeekClient, RepliesToRowsOrErrors) {
    struct Case {
        std::string name;
        Reply reply;
        std::optional<NamedRows> rows;
        ProviderError error;
    };
    std::vector<Case> cases = {
        {"balance", Reply::json(200, kBalance),
         NamedRows{{"deepseek_is_available", 1}, {"deepseek_balance_cny", 110}, {"deepseek_granted_cny", 10},
                   {"deepseek_topped_up_cny", 100}},
         {}},
        {"other status", Reply::text(503, "busy"), {}, ProviderError::http(503, "busy")},
        {"amount as a number",
         Reply::json(200, R"({"balance_infos":[{"currency":"CNY","total_balance":110,"granted_balance":"0","topped_up_balance":"0"}]})"),
         {}, ProviderError::parse("")},
    };
    const auto common = usual_errors(ProviderError::unauthorized("Invalid DeepSeek API key"));
    for (auto& c : common_cases(kBalance, common)) cases.push_back({c.name, c.reply, {}, c.want});
    for (const auto& c : cases) {
        Fixture f(kShortTimeout);
        f.service.on("GET", kPath, c.reply);
        expect_rows_or_error(f.client.fetch_quotas(kKey), c.rows, c.error, "deepseek", c.name);
        auto log = f.service.requests();
        ASSERT_EQ(log.size(), 1u) << c.name << ": no retry";
        expect_bearer_request(log[0], kPath, kKey);
        EXPECT_EQ(log[0].header("Accept"), "application/json");
    }
}

TEST(DeepSeekClient, NoBillingCallAndProviderData) {
    Fixture f;
    f.service.on("GET", kPath, Reply::json(200, kBalance));
    EXPECT_EQ(f.client.fetch_billing(kKey), std::unexpected(ProviderError::not_configured()));
    EXPECT_TRUE(f.service.requests().empty());

    auto data = f.client.fetch_provider_data(kKey);
    EXPECT_FALSE(data.billing);
    EXPECT_EQ(data.quotas.size(), 4u);
    EXPECT_EQ(data.error, std::nullopt);

    // A refused key shows as the refusal, not as the missing billing call.
    f.service.on("GET", kPath, Reply::json(401, "{}"));
    EXPECT_EQ(f.client.fetch_provider_data(kKey).error, "Unauthorized: Invalid DeepSeek API key");
    // An empty reply list does the same.
    f.service.on("GET", kPath, Reply::json(200, R"({"balance_infos":[]})"));
    auto empty = f.client.fetch_provider_data(kKey);
    EXPECT_TRUE(empty.quotas.empty());
    EXPECT_EQ(empty.error, "Provider not configured");
}

TEST(DeepSeekClient, KeyEdgeCases) {
    Fixture f;
    f.service.on("GET", kPath, Reply::json(401, "{}"));
    // An empty key is not refused here: the header is sent without a token.
    EXPECT_FALSE(f.client.fetch_quotas("").has_value());
    auto log = f.service.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].header("Authorization").value_or("").starts_with("Bearer"));

    // A key that would split the header is refused before anything is sent.
    f.service.clear_requests();
    auto injected = f.client.fetch_quotas("sk-1\r\nX-Injected: 1");
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(injected.error().kind, ProviderError::Kind::Network);
    EXPECT_TRUE(f.service.requests().empty());
}

}  // namespace
}  // namespace ledgerlark::providers
