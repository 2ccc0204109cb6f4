#include <gtest/gtest.h>

#include <fmt/format.h>

#include "providers/anthropic.hpp"
#include "providers/report_pages.hpp"
#include "support/fake_service.hpp"
#include "support/client_checks.hpp"

namespace ledgerlark::providers {
namespace {

using test::FakeService;
using test::Reply;
using Kind = ProviderError::Kind;

constexpr const char* kCost = "/v1/organizations/cost_report";
constexpr const char* kModels = "/v1/models";
// Keys of each kind the Console hands out.
constexpr const char* kAdminKey = "sk-ant-admin01-abc";
constexpr const char* kApiKey = "sk-ant-api03-abc";
constexpr const char* kOtherKey = "proxy-key";

using Fixture = test::ClientFixture<AnthropicProvider>;

// A page of the cost report as the Admin API answers it: daily buckets whose
// results carry an amount in cents as decimal text.
std::string bucket(std::string_view day, std::string_view results) {
    return fmt::format(R"({{"starting_at":"2025-06-{}T00:00:00Z","ending_at":"2025-06-{:02}T00:00:00Z","results":[{}]}})",
                       day, std::stoi(std::string(day)) + 1, results);
}
std::string result(std::string_view amount, std::string_view currency = R"("USD")") {
    return fmt::format(
        R"({{"currency":{},"amount":{},"workspace_id":null,"description":null,"cost_type":null,)"
        R"("context_window":null,"model":null,"service_tier":null,"token_type":null}})",
        currency, amount);
}
std::string page(std::string_view buckets, std::string_view next) {
    return fmt::format(R"({{"data":[{}],"has_more":{},"next_page":{}}})", buckets, next == "null" ? "false" : "true", next);
}
const std::string kEmptyReport = R"({"data":[],"has_more":false,"next_page":null})";

TEST(AnthropicBilling, SumsEveryResultOfEveryPageInCents) {
    Fixture f;
    const std::string first = page(bucket("01", result(R"("123.45")") + "," + result(R"("0.55")")) + "," +
                                       bucket("02", ""),
                                   R"("page_MjAyNS0wNi0wM1QwMDowMDowMFo=")");
    const std::string second = page(bucket("16", result(R"("2500")") + "," + result(R"("-24.00")")), "null");
    f.service.on_sequence("GET", kCost, {Reply::json(200, first), Reply::json(200, second)});
    auto got = f.client.fetch_billing(kAdminKey);
    ASSERT_TRUE(got.has_value()) << provider_error_message(got.error());
    EXPECT_DOUBLE_EQ(got->cost_usd, (123.45 + 0.55 + 2500 - 24) / 100);
    EXPECT_EQ(got->provider_id, "anthropic");
    EXPECT_EQ(got->currency, "USD");
    EXPECT_EQ(got->period_start, "2025-06-01");
    EXPECT_EQ(got->period_end, "2025-06-17");
    EXPECT_EQ(got->raw_json, "[" + first + "," + second + "]");

    const auto log = f.service.requests();
    ASSERT_EQ(log.size(), 2u);
    const std::string query = "starting_at=2025-06-01T00%3A00%3A00Z&ending_at=2025-07-01T00%3A00%3A00Z"
                              "&bucket_width=1d&limit=31";
    EXPECT_EQ(log[0].path, kCost);
    EXPECT_EQ(log[0].query, query);
    EXPECT_EQ(log[1].query, query + "&page=page_MjAyNS0wNi0wM1QwMDowMDowMFo%3D");
    for (const auto& r : log) {
        EXPECT_EQ(r.header("x-api-key"), kAdminKey);
        EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        EXPECT_FALSE(r.has_header("Authorization"));
        EXPECT_EQ(r.header("User-Agent"), "Ledgerlark/0.1");
    }
    EXPECT_EQ(f.client.billing_url(), f.service.base_url() + "/settings/billing");
}

TEST(AnthropicBilling, ReplyCases) {
    struct Case {
        std::string name;
        Reply reply;
        std::optional<double> cost;  // nothing: a failure of `kind`
        Kind kind = Kind::Parse;
        std::string text = "";  // checked when not empty
    };
    const auto one = [](std::string_view results) { return page(bucket("03", results), "null"); };
    const std::string not_admin =
        R"({"type":"error","error":{"type":"permission_error","message":"This endpoint requires an Admin API key."}})";
    std::vector<Case> cases = {
        {"empty month", Reply::json(200, kEmptyReport), 0.0},
        {"bucket without results", Reply::json(200, one("")), 0.0},
        {"no currency is USD", Reply::json(200, one(R"({"amount":"250"})")), 2.5},
        {"no paging members", Reply::json(200, R"({"data":[]})"), 0.0},
        {"another currency", Reply::json(200, one(result(R"("100")", R"("EUR")"))), std::nullopt, Kind::Parse, "EUR"},
        {"amount as a number", Reply::json(200, one(result("100"))), std::nullopt},
        {"amount missing", Reply::json(200, one(R"({"currency":"USD"})")), std::nullopt, Kind::Parse, "amount"},
        {"amount with an exponent", Reply::json(200, one(result(R"("1e3")"))), std::nullopt, Kind::Parse, "1e3"},
        {"amount with a space", Reply::json(200, one(result(R"(" 12")"))), std::nullopt},
        {"amount nan", Reply::json(200, one(result(R"("nan")"))), std::nullopt},
        {"missing results", Reply::json(200, R"({"data":[{"starting_at":"2025-06-01T00:00:00Z"}]})"), std::nullopt},
        {"missing data", Reply::json(200, R"({"items":[]})"), std::nullopt},
        {"more without a token", Reply::json(200, R"({"data":[],"has_more":true,"next_page":null})"), std::nullopt,
         Kind::Parse, "next_page"},
        {"not an Admin key", Reply::json(403, not_admin), std::nullopt, Kind::Http, "permission_error"},
        {"rate limited", Reply::json(429, "slow down"), std::nullopt, Kind::Http, "slow down"},
    };
    struct Outcome {
        Kind kind;
        std::string text = "";
    };
    const test::CommonOutcomes<Outcome> common{
        .refused = Outcome{Kind::Unauthorized, "Invalid Anthropic API key"},
        .forbidden = Outcome{Kind::Http},
        .server_error = Outcome{Kind::Http},
        .server_error_cut = Outcome{Kind::Http},
        .not_json = Outcome{Kind::Parse},
        .cut_body = Outcome{Kind::Network},
        .no_answer = Outcome{Kind::Network},
        .timeout = Outcome{Kind::Network},
    };
    for (auto& c : test::common_cases(kEmptyReport, common))
        cases.push_back({c.name, c.reply, std::nullopt, c.want.kind, c.want.text});
    for (const auto& c : cases) {
        Fixture f(test::kShortTimeout);
        f.service.on("GET", kCost, c.reply);
        auto got = f.client.fetch_billing(kAdminKey);
        if (c.cost) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << provider_error_message(got.error());
            EXPECT_DOUBLE_EQ(got->cost_usd, *c.cost) << c.name;
            EXPECT_EQ(got->raw_json, c.reply.body) << c.name;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << provider_error_message(got.error());
            if (!c.text.empty()) {
                EXPECT_NE(got.error().text.find(c.text), std::string::npos) << c.name << ": " << got.error().text;
            }
            if (c.kind == Kind::Http) {
                EXPECT_EQ(got.error().status, c.reply.status);
                EXPECT_EQ(got.error().text, c.reply.fault == test::Fault::none ? c.reply.body : "");
            }
        }
    }
}

TEST(AnthropicBilling, TheLastDayOfTheYearAsksForDecember) {
    Fixture f;
    f.tc.clock->set(platform::SystemTime{std::chrono::seconds(1767225599)});  // 2025-12-31T23:59:59Z
    f.service.on("GET", kCost, Reply::json(200, kEmptyReport));
    ASSERT_TRUE(f.client.fetch_billing(kAdminKey).has_value());
    EXPECT_EQ(f.service.requests().at(0).query,
              "starting_at=2025-12-01T00%3A00%3A00Z&ending_at=2026-01-01T00%3A00%3A00Z&bucket_width=1d&limit=31");
}

TEST(AnthropicBilling, AFailingPageEndsTheReport) {
    Fixture f;
    const std::string more = page(bucket("01", result(R"("100")")), R"("p2")");
    f.service.on_sequence("GET", kCost, {Reply::json(200, more), Reply::json(401, "{}")});
    auto refused = f.client.fetch_billing(kAdminKey);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProviderError::unauthorized("Invalid Anthropic API key"));

    // A service that never stops paging.
    Fixture g;
    g.service.on("GET", kCost, Reply::json(200, more));
    auto endless = g.client.fetch_billing(kAdminKey);
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().kind, Kind::Parse);
    EXPECT_EQ(g.service.requests().size(), size_t(kMaxReportPages));
}

// Each kind of key makes only the calls it can: an Admin key cannot list the
// models, an ordinary key cannot read the organisation's cost.
TEST(AnthropicKeyKinds, CallsSentAndNotSent) {
    const test::Headers limits = {{"anthropic-ratelimit-requests-limit", "50"},
                                  {"anthropic-ratelimit-requests-remaining", "49"}};
    const QuotaSnapshot requests{"anthropic", "requests_per_min", 1.0, 50.0, std::nullopt};
    const QuotaSnapshot needs_admin{"anthropic", "admin_key_needed", 1.0, std::nullopt, std::nullopt};
    const std::string cost = page(bucket("02", result(R"("1234.5")")), "null");
    struct Case {
        const char* key;
        std::vector<std::string> paths;
        bool billing;
        std::vector<QuotaSnapshot> rows;
    };
    const Case cases[] = {
        {kAdminKey, {kCost}, true, {}},
        {kApiKey, {kModels}, false, {requests, needs_admin}},
        {kOtherKey, {kCost, kModels}, true, {requests}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("GET", kCost, Reply::json(200, cost));
        f.service.on("GET", kModels, Reply::json(200, "{}", limits));
        ProviderData d = f.client.fetch_provider_data(c.key);
        EXPECT_EQ(d.billing.has_value(), c.billing) << c.key;
        if (d.billing) {
            EXPECT_DOUBLE_EQ(d.billing->cost_usd, 12.345) << c.key;
        }
        EXPECT_EQ(d.quotas, c.rows) << c.key;
        EXPECT_EQ(d.error, std::nullopt) << c.key;
        // One credential header, the key as given.
        EXPECT_EQ(test::paths_with_one_credential(f.service, "x-api-key", c.key, "Authorization"), c.paths) << c.key;

        // The key test makes the call the key is for.
        test::expect_key_test_calls(f.client, f.service, c.key, c.paths[0]);
    }

    // An ordinary key's own fetches: the cost is never asked for.
    Fixture f;
    auto billing = f.client.fetch_billing(kApiKey);
    ASSERT_FALSE(billing.has_value());
    EXPECT_EQ(billing.error(), ProviderError::unauthorized("Month cost needs an Admin key"));
    auto admin_rows = f.client.fetch_quotas(kAdminKey);
    ASSERT_TRUE(admin_rows.has_value());
    EXPECT_TRUE(admin_rows->empty());
    EXPECT_TRUE(f.service.requests().empty());
}

TEST(AnthropicKeyKinds, ARefusedKeyShowsTheFailureOfItsOwnCall) {
    Fixture f;
    f.service.on("GET", kCost, Reply::json(401, "{}"));
    f.service.on("GET", kModels, Reply::json(401, "{}"));
    for (const char* key : {kAdminKey, kApiKey}) {
        EXPECT_EQ(f.client.fetch_provider_data(key).error, "Unauthorized: Invalid Anthropic API key") << key;
        auto checked = f.client.check_credential(key);
        ASSERT_FALSE(checked.has_value()) << key;
        EXPECT_EQ(checked.error(), ProviderError::unauthorized("Invalid Anthropic API key")) << key;
    }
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
    // An error status without any rate-limit header tells nothing about the limits.
    f.service.on("GET", kModels, Reply::json(503, "overloaded"));
    auto busy = f.client.fetch_quotas("k");
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), ProviderError::http(503, "overloaded"));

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
    f.service.on("GET", kCost, Reply::json(401, ""));
    f.service.on("GET", kModels, Reply::json(401, ""));
    ProviderData d = f.client.fetch_provider_data("k");
    EXPECT_EQ(d.error, "Unauthorized: Invalid Anthropic API key");
    auto log = f.service.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, kCost);
    EXPECT_EQ(log[1].path, kModels);
    EXPECT_EQ(d.display_name, "Anthropic");
    EXPECT_EQ(d.category, "AI");
}

}  // namespace
}  // namespace ledgerlark::providers
