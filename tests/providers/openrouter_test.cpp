/*
 * Tests the OpenRouter provider client, which reads two endpoints. usage_monthly from the key
 * record becomes the billing cost, and the totals in the credits report become three quota rows.
 * fetch_billing requests only the key record. fetch_quotas requests the key record first and then
 * the credits, and fetch_provider_data combines both. Every request carries the key as a Bearer
 * token.
 */
#include <gtest/gtest.h>

#include "providers/openrouter.hpp"
#include "support/fake_service.hpp"
#include "support/client_checks.hpp"

namespace ledgerlark::providers {
namespace {

using test::FakeService;
using test::Reply;
using Kind = ProviderError::Kind;

constexpr const char* kKey = "/api/v1/key";
constexpr const char* kCredits = "/api/v1/credits";
// Error text expected when the credits call answers 403.
constexpr const char* kManagementText = "OpenRouter credits API requires a management key (sk-or-v1-…)";
const std::string kKeyReply = R"({"data":{"label":"k","limit":null,"limit_remaining":5,"usage_monthly":4.5}})";
const std::string kCreditsReply = R"({"data":{"total_credits":25,"total_usage":7.25}})";

using Fixture = test::ClientFixture<OpenRouterProvider>;

// Expected rows in fixed order (balance, lifetime usage, lifetime credits), none with a limit or
// reset time.
std::vector<QuotaSnapshot> rows(double balance, double usage, double credits) {
    return {{"openrouter", "openrouter_balance", balance, std::nullopt, std::nullopt},
            {"openrouter", "openrouter_lifetime_usage", usage, std::nullopt, std::nullopt},
            {"openrouter", "openrouter_lifetime_credits", credits, std::nullopt, std::nullopt}};
}

// Balance is credits minus usage, floored at zero: 10 - 12.5 would be -2.5 and becomes 0, while 25
// - 7.25 = 17.75.
TEST(OpenRouterRows, BalanceFlooredAtZero) {
    EXPECT_EQ(openrouter_quota_rows(10, 12.5), rows(0, 12.5, 10));
    EXPECT_EQ(openrouter_quota_rows(25, 7.25), rows(17.75, 7.25, 25));
}

// An absent usage_monthly counts as zero, but a null one is a parse error, as are a limit given as
// text and a reply without a data object.
TEST(OpenRouterBilling, KeyRecordCases) {
    struct Case {
        std::string name;
        Reply reply;
        std::optional<double> cost;
        Kind kind = Kind::Parse;
    };
    std::vector<Case> cases = {
        {"usage", Reply::json(200, kKeyReply), 4.5},
        {"usage absent", Reply::json(200, R"({"data":{}})"), 0.0},
        {"usage null", Reply::json(200, R"({"data":{"usage_monthly":null}})"), {}},
        {"limit as text", Reply::json(200, R"({"data":{"limit":"10","usage_monthly":1}})"), {}},
        {"no data", Reply::json(200, R"({"usage_monthly":1})"), {}},
    };
    // Shared failures map by kind: 401 to Unauthorized, other error statuses to Http, a non-JSON
    // body to Parse, and a cut body, no answer or a timeout to Network.
    const test::CommonOutcomes<Kind> common{
        .refused = Kind::Unauthorized,
        .forbidden = Kind::Http,
        .server_error = Kind::Http,
        .server_error_cut = Kind::Http,
        .not_json = Kind::Parse,
        .cut_body = Kind::Network,
        .no_answer = Kind::Network,
        .timeout = Kind::Network,
    };
    for (auto& c : test::common_cases(kKeyReply, common)) cases.push_back({c.name, c.reply, {}, c.want});
    for (const auto& c : cases) {
        Fixture f(test::kShortTimeout);
        f.service.on("GET", kKey, c.reply);
        auto got = f.client.fetch_billing("sk-or-key");
        if (c.cost) {
            ASSERT_TRUE(got.has_value()) << c.name;
            EXPECT_DOUBLE_EQ(got->cost_usd, *c.cost);
            EXPECT_EQ(got->raw_json, c.reply.body);
            // period_start comes from the fixed test clock, since none of the replies carry a
            // date.
            EXPECT_EQ(got->period_start, "2025-06-01");
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error().kind, c.kind) << c.name;
        }
        // The billing call asks for the key record only.
        auto log = f.service.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].path, kKey);
        EXPECT_EQ(log[0].header("Authorization"), "Bearer sk-or-key");
        // Both no-cache headers must be present on the key record request.
        EXPECT_EQ(log[0].header("Cache-Control"), "no-cache");
        EXPECT_EQ(log[0].header("Pragma"), "no-cache");
    }
}

// Billing comes from the key record alone and quotas from the credits report alone. A 403 on
// credits, or credits lacking total_usage, drop the rows without an error. A refused key record
// gives no billing and its Unauthorized text as the error even though the credits call succeeded.
// Both calls are made in every case, key record first.
TEST(OpenRouterProviderData, CombinesKeyRecordAndCredits) {
    struct Case {
        const char* name;
        Reply key;
        Reply credits;
        bool billing;
        std::vector<QuotaSnapshot> quotas;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"management key", Reply::json(200, kKeyReply), Reply::json(200, kCreditsReply), true, rows(17.75, 7.25, 25),
         std::nullopt},
        {"ordinary key", Reply::json(200, kKeyReply), Reply::json(403, "forbidden"), true, {}, std::nullopt},
        {"refused key", Reply::json(401, ""), Reply::json(200, kCreditsReply), false, {},
         "Unauthorized: Invalid OpenRouter API key"},
        {"credits without usage", Reply::json(200, kKeyReply), Reply::json(200, R"({"data":{"total_credits":3}})"), true,
         {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("GET", kKey, c.key);
        f.service.on("GET", kCredits, c.credits);
        ProviderData d = f.client.fetch_provider_data("sk-or-key");
        EXPECT_EQ(d.billing.has_value(), c.billing) << c.name;
        if (d.billing) {
            EXPECT_EQ(d.billing->raw_json, kKeyReply) << c.name;
        }
        EXPECT_EQ(d.quotas, c.quotas) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_EQ(d.billing_url, f.service.base_url() + "/settings/credits");
        // last_fetched_at is the fixed test clock written with a +00:00 offset.
        EXPECT_EQ(d.last_fetched_at, "2025-06-17T08:15:42+00:00");
        auto log = f.service.requests();
        ASSERT_EQ(log.size(), 2u) << c.name;
        EXPECT_EQ(log[0].path, kKey);
        EXPECT_EQ(log[1].path, kCredits);
        EXPECT_EQ(log[1].header("Authorization"), "Bearer sk-or-key");
    }
}

// Unlike the combined fetch, fetch_quotas reports credits failures. A 403 becomes the
// management-key message, a 401 the usual refusal, and other statuses an Http error with the body.
// A refused key record stops before the credits call, so only one request is logged.
TEST(OpenRouterQuotas, CreditsFailuresAndOrder) {
    struct Case {
        const char* name;
        Reply key;
        Reply credits;
        std::optional<ProviderError> error;
        size_t requests;
    };
    const Case cases[] = {
        {"ok", Reply::json(200, kKeyReply), Reply::json(200, kCreditsReply), std::nullopt, 2},
        {"ordinary key", Reply::json(200, kKeyReply), Reply::json(403, "x"), ProviderError::unauthorized(kManagementText), 2},
        {"credits refused", Reply::json(200, kKeyReply), Reply::json(401, "x"),
         ProviderError::unauthorized("Invalid OpenRouter API key"), 2},
        {"credits busy", Reply::json(200, kKeyReply), Reply::json(503, "busy"), ProviderError::http(503, "busy"), 2},
        {"key refused stops", Reply::json(401, ""), Reply::json(200, kCreditsReply),
         ProviderError::unauthorized("Invalid OpenRouter API key"), 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("GET", kKey, c.key);
        f.service.on("GET", kCredits, c.credits);
        auto got = f.client.fetch_quotas("sk-or-key");
        if (c.error) {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(got.has_value()) << c.name;
            EXPECT_EQ(*got, rows(17.75, 7.25, 25));
        }
        EXPECT_EQ(f.service.requests().size(), c.requests) << c.name;
    }
}

}  // namespace
}  // namespace ledgerlark::providers
