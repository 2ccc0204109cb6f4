#include <gtest/gtest.h>

#include "providers/openai.hpp"
#include "support/fake_service.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::providers {
namespace {

using test::FakeService;
using test::Reply;
using Kind = ProviderError::Kind;

constexpr const char* kUsage = "/v1/dashboard/billing/usage";
constexpr const char* kModels = "/v1/models";

struct Fixture {
    FakeService service;
    test::TestContext tc = test::make_test_context(service);
    OpenAiProvider client{tc.context};
};

TEST(OpenAiBilling, ReplyCases) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<double> cost;
        std::optional<ProviderError> error;  // Parse errors are checked by kind only
    };
    const Case cases[] = {
        {"cents to dollars", Reply::json(200, R"({"total_usage":1234.5,"object":"list"})"), 12.345, {}},
        {"zero", Reply::json(200, R"({"total_usage":0})"), 0.0, {}},
        {"null", Reply::json(200, R"({"total_usage":null})"), 0.0, {}},
        {"empty object", Reply::json(200, "{}"), 0.0, {}},
        {"text amount", Reply::json(200, R"({"total_usage":"12"})"), {}, ProviderError::parse("")},
        {"not an object", Reply::json(200, "[1]"), {}, ProviderError::parse("")},
        {"forbidden", Reply::json(403, "no access"), {}, ProviderError::http(403, "no access")},
        {"refused", Reply::json(401, "bad"), {}, ProviderError::unauthorized("Invalid OpenAI API key")},
        {"cut body", Reply{200, {}, "{\"total_usage\":1}", test::Fault::truncated_body}, {}, ProviderError::network("")},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("GET", kUsage, c.reply);
        auto got = f.client.fetch_billing("sk-proj");
        if (c.cost) {
            ASSERT_TRUE(got.has_value()) << c.name;
            EXPECT_DOUBLE_EQ(got->cost_usd, *c.cost) << c.name;
            EXPECT_EQ(got->raw_json, c.reply.body);
            EXPECT_EQ(got->provider_id, "openai");
            EXPECT_EQ(got->period_start, "2025-06-01");
            EXPECT_EQ(got->period_end, "2025-06-17");
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().kind, c.error->kind) << c.name;
        if (c.error->kind == Kind::Http || c.error->kind == Kind::Unauthorized) {
            EXPECT_EQ(got.error(), *c.error);
        }
    }
}

TEST(OpenAiBilling, RequestCarriesBearerOnly) {
    Fixture f;
    f.service.on("GET", kUsage, Reply::json(200, "{}"));
    ASSERT_TRUE(f.client.fetch_billing("sk-proj").has_value());
    auto log = f.service.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].query, "start_date=2025-06-01&end_date=2025-06-17");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer sk-proj");
    EXPECT_FALSE(log[0].has_header("x-api-key"));
    EXPECT_EQ(f.client.billing_url(), f.service.base_url() + "/usage");
}

TEST(OpenAiQuotas, RequestsRowFirstAndResetTextUnchanged) {
    const test::Headers headers = {
        {"x-ratelimit-limit-tokens", "150000"},   {"x-ratelimit-remaining-tokens", "149000"},
        {"x-ratelimit-reset-tokens", "6m0s"},     {"x-ratelimit-limit-requests", "60"},
        {"x-ratelimit-remaining-requests", "59"}, {"x-ratelimit-reset-requests", "1s"}};
    struct Case {
        const char* name;
        Reply reply;
        std::vector<QuotaSnapshot> rows;
    };
    const Case cases[] = {
        {"both", Reply::json(200, "{}", headers),
         {{"openai", "requests_per_min", 1.0, 60.0, "1s"}, {"openai", "tokens_per_min", 1000.0, 150000.0, "6m0s"}}},
        {"error status keeps rows", Reply::json(500, "oops", headers),
         {{"openai", "requests_per_min", 1.0, 60.0, "1s"}, {"openai", "tokens_per_min", 1000.0, 150000.0, "6m0s"}}},
        {"none", Reply::json(200, R"({"data":[]})"), {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("GET", kModels, c.reply);
        auto got = f.client.fetch_quotas("sk-proj");
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.rows) << c.name;
    }
    Fixture f;
    f.service.on("GET", kModels, Reply::json(401, "{}", headers));
    auto refused = f.client.fetch_quotas("sk-proj");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProviderError::unauthorized("Invalid OpenAI API key"));
}

TEST(OpenAiProviderData, RefusedBillingWithEmptyQuotasShowsError) {
    Fixture f;
    f.service.on("GET", kUsage, Reply::json(401, ""));
    f.service.on("GET", kModels, Reply::json(200, "{}"));
    ProviderData d = f.client.fetch_provider_data("sk-proj");
    EXPECT_FALSE(d.billing);
    EXPECT_TRUE(d.quotas.empty());
    EXPECT_EQ(d.error, "Unauthorized: Invalid OpenAI API key");
    auto log = f.service.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, kUsage);
    EXPECT_EQ(log[1].path, kModels);
}

}  // namespace
}  // namespace ledgerlark::providers
