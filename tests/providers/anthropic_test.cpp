#include <gtest/gtest.h>

#include "providers/anthropic.hpp"
#include "support/fake_service.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::providers {
namespace {

using test::FakeService;
using test::Reply;
using Kind = ProviderError::Kind;

constexpr const char* kUsage = "/v1/organizations/usage";
constexpr const char* kModels = "/v1/models";

struct Fixture {
    FakeService service;
    test::TestContext tc = test::make_test_context(service);
    AnthropicProvider client{tc.context};
};

TEST(AnthropicBilling, ReplyCases) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<double> cost;  // nothing: a failure of `kind`
        Kind kind = Kind::Parse;
        std::string text = "";  // checked when not empty
    };
    const std::string max = "18446744073709551615";
    const Case cases[] = {
        {"opus input", Reply::json(200, R"({"data":[{"model":"claude-opus-4-1","input_tokens":1000000}]})"), 15.0},
        {"opus output", Reply::json(200, R"({"data":[{"model":"claude-opus-4","output_tokens":1000000}]})"), 75.0},
        {"earlier row wins", Reply::json(200, R"({"data":[{"model":"x-sonnet-3-7-haiku-3","input_tokens":1000000}]})"),
         3.0},
        {"cache priced as input",
         Reply::json(200, R"({"data":[{"model":"mystery","input_tokens":400000,"cache_read_input_tokens":300000,)"
                          R"("cache_creation_input_tokens":300000}]})"),
         3.0},
        {"two entries", Reply::json(200, R"({"data":[{"model":"claude-haiku-3","input_tokens":4000000},)"
                                         R"({"model":"claude-haiku-3-5","output_tokens":500000,"input_tokens":null}]})"),
         3.0},
        {"no counts", Reply::json(200, R"({"data":[{"model":"claude-opus-4"}],"extra":1})"), 0.0},
        {"empty data", Reply::json(200, R"({"data":[]})"), 0.0},
        {"missing model", Reply::json(200, R"({"data":[{"input_tokens":5}]})"), std::nullopt, Kind::Parse,
         "missing field `model`"},
        {"fraction count", Reply::json(200, R"({"data":[{"model":"m","input_tokens":12.5}]})"), std::nullopt},
        {"negative count", Reply::json(200, R"({"data":[{"model":"m","output_tokens":-1}]})"), std::nullopt},
        {"text count", Reply::json(200, R"({"data":[{"model":"m","output_tokens":"5"}]})"), std::nullopt},
        {"missing data", Reply::json(200, R"({"items":[]})"), std::nullopt},
        {"not json", Reply::json(200, "<html>"), std::nullopt},
        {"overflowing sum", Reply::json(200, R"({"data":[{"model":"m","input_tokens":)" + max +
                                                 R"(,"cache_read_input_tokens":1}]})"),
         std::nullopt},
        {"rate limited", Reply::json(429, "slow down"), std::nullopt, Kind::Http, "slow down"},
        {"refused", Reply::json(401, "{\"error\":\"x\"}"), std::nullopt, Kind::Unauthorized, "Invalid Anthropic API key"},
        {"cut body", Reply{200, {}, std::string(200, ' '), test::Fault::truncated_body}, std::nullopt, Kind::Network},
        {"cut error body", Reply{500, {}, std::string(200, 'e'), test::Fault::truncated_body}, std::nullopt, Kind::Http},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("GET", kUsage, c.reply);
        auto got = f.client.fetch_billing("sk-ant-key");
        if (c.cost) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << provider_error_message(got.error());
            EXPECT_DOUBLE_EQ(got->cost_usd, *c.cost) << c.name;
            EXPECT_EQ(got->raw_json, c.reply.body) << c.name;
            EXPECT_EQ(got->provider_id, "anthropic");
            EXPECT_EQ(got->currency, "USD");
            EXPECT_EQ(got->period_start, "2025-06-01");
            EXPECT_EQ(got->period_end, "2025-06-17");
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << provider_error_message(got.error());
            if (!c.text.empty()) {
                EXPECT_NE(got.error().text.find(c.text), std::string::npos) << c.name;
            }
            if (c.kind == Kind::Http) {
                EXPECT_EQ(got.error().status, c.reply.status);
                EXPECT_EQ(got.error().text, c.reply.fault == test::Fault::none ? c.reply.body : "");
            }
        }
    }
}

TEST(AnthropicBilling, SendsQueryAndOnlyItsHeaders) {
    Fixture f;
    f.service.on("GET", kUsage, Reply::json(200, R"({"data":[]})"));
    ASSERT_TRUE(f.client.fetch_billing("sk-ant-key").has_value());
    auto log = f.service.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].query, "start_date=2025-06-01&end_date=2025-06-17");
    EXPECT_EQ(log[0].header("x-api-key"), "sk-ant-key");
    EXPECT_EQ(log[0].header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(log[0].has_header("Authorization"));
    EXPECT_EQ(log[0].header("User-Agent"), "Ledgerlark/0.1");
    EXPECT_EQ(f.client.billing_url(), f.service.base_url() + "/settings/billing");
}

TEST(AnthropicQuotas, RowsFromHeadersOnAnyStatusButUnauthorized) {
    const test::Headers both = {
        {"anthropic-ratelimit-requests-limit", "50"},      {"anthropic-ratelimit-requests-remaining", "49"},
        {"anthropic-ratelimit-requests-reset", "2025-06-17T08:16:00Z"},
        {"anthropic-ratelimit-tokens-limit", "1e3"},       {"anthropic-ratelimit-tokens-remaining", "950"},
        {"anthropic-ratelimit-tokens-reset", " odd text "}};
    const QuotaSnapshot tokens{"anthropic", "tokens_per_min", 50.0, 1000.0, "odd text"};
    const QuotaSnapshot requests{"anthropic", "requests_per_min", 1.0, 50.0, "2025-06-17T08:16:00Z"};
    struct Case {
        const char* name;
        Reply reply;
        std::vector<QuotaSnapshot> rows;
    };
    const Case cases[] = {
        {"both pairs, tokens first", Reply::json(200, "{}", both), {tokens, requests}},
        {"429 still gives rows", Reply::json(429, "busy", both), {tokens, requests}},
        {"unreadable remaining",
         Reply::json(200, "{}", {{"anthropic-ratelimit-tokens-limit", "10"}, {"anthropic-ratelimit-tokens-remaining", "abc"},
                                 {"anthropic-ratelimit-requests-limit", "5"}, {"anthropic-ratelimit-requests-remaining", "5"}}),
         {{"anthropic", "requests_per_min", 0.0, 5.0, std::nullopt}}},
        {"no headers", Reply::json(200, "not json at all"), {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("GET", kModels, c.reply);
        auto got = f.client.fetch_quotas("k");
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.rows) << c.name;
    }
}

TEST(AnthropicQuotas, RefusedOrUnanswered) {
    Fixture f;
    f.service.on("GET", kModels, Reply::json(401, "{}", {{"anthropic-ratelimit-tokens-limit", "1"},
                                                        {"anthropic-ratelimit-tokens-remaining", "1"}}));
    auto refused = f.client.fetch_quotas("k");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProviderError::unauthorized("Invalid Anthropic API key"));

    f.service.on("GET", kModels, Reply{200, {}, "", test::Fault::close_without_reply});
    auto lost = f.client.fetch_quotas("k");
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().kind, Kind::Network);
}

TEST(AnthropicProviderData, BillingThenModelsAndErrorOnlyWithoutRows) {
    Fixture f;
    f.service.on("GET", kUsage, Reply::json(401, ""));
    f.service.on("GET", kModels, Reply::json(401, ""));
    ProviderData d = f.client.fetch_provider_data("k");
    EXPECT_EQ(d.error, "Unauthorized: Invalid Anthropic API key");
    auto log = f.service.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, kUsage);
    EXPECT_EQ(log[1].path, kModels);
    EXPECT_EQ(d.display_name, "Anthropic");
    EXPECT_EQ(d.category, "AI");
}

}  // namespace
}  // namespace ledgerlark::providers
