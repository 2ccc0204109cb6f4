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

constexpr const char* kUsage = "/v1/organizations/usage_report/messages";
constexpr const char* kModels = "/v1/models";

using Fixture = test::ClientFixture<AnthropicProvider>;

// A page of the usage report as the Admin API answers it: daily buckets whose
// results carry the tokens of one model each.
std::string bucket(std::string_view day, std::string_view results) {
    return fmt::format(R"({{"starting_at":"2025-06-{}T00:00:00Z","ending_at":"2025-06-{:02}T00:00:00Z","results":[{}]}})",
                       day, std::stoi(std::string(day)) + 1, results);
}
std::string row(std::string_view model, uint64_t uncached, uint64_t cache_5m, uint64_t cache_1h, uint64_t cache_read,
                uint64_t output) {
    return fmt::format(
        R"({{"api_key_id":null,"workspace_id":null,"model":{},"service_tier":null,"context_window":null,)"
        R"("uncached_input_tokens":{},"cache_creation":{{"ephemeral_1h_input_tokens":{},"ephemeral_5m_input_tokens":{}}},)"
        R"("cache_read_input_tokens":{},"output_tokens":{},"server_tool_use":{{"web_search_requests":0}}}})",
        model, uncached, cache_1h, cache_5m, cache_read, output);
}
std::string page(std::string_view buckets, std::string_view next) {
    return fmt::format(R"({{"data":[{}],"has_more":{},"next_page":{}}})", buckets, next == "null" ? "false" : "true", next);
}

TEST(AnthropicBilling, SumsEveryPageOfTheMonthsReport) {
    Fixture f;
    // Opus: 1,000,000 input (uncached, both cache writes, cache reads) at 15 and
    // 200,000 output at 75: 30. Sonnet 4: 1,000,000 and 1,000,000 at 3 / 15: 18.
    // Haiku 4.5: 2,000,000 / 500,000 at 0.8 / 4: 3.6. No model: 1,000,000 at 3.
    const std::string first = page(bucket("01", row(R"("claude-opus-4-20250514")", 400000, 50000, 150000, 400000, 200000) +
                                                    "," + row(R"("claude-sonnet-4-20250514")", 1000000, 0, 0, 0, 1000000)) +
                                       "," + bucket("02", ""),
                                   R"("page_MjAyNS0wNi0wM1QwMDowMDowMFo=")");
    const std::string second =
        page(bucket("16", row(R"("claude-haiku-4-5-20251001")", 2000000, 0, 0, 0, 500000) + "," + row("null", 1000000, 0, 0, 0, 0)),
             "null");
    f.service.on_sequence("GET", kUsage, {Reply::json(200, first), Reply::json(200, second)});
    auto got = f.client.fetch_billing("sk-ant-admin01-key");
    ASSERT_TRUE(got.has_value()) << provider_error_message(got.error());
    EXPECT_DOUBLE_EQ(got->cost_usd, 30 + 18 + 3.6 + 3);
    EXPECT_EQ(got->provider_id, "anthropic");
    EXPECT_EQ(got->currency, "USD");
    EXPECT_EQ(got->period_start, "2025-06-01");
    EXPECT_EQ(got->period_end, "2025-06-17");
    EXPECT_EQ(got->raw_json, "[" + first + "," + second + "]");

    const auto log = f.service.requests();
    ASSERT_EQ(log.size(), 2u);
    const std::string query = "starting_at=2025-06-01T00%3A00%3A00Z&ending_at=2025-07-01T00%3A00%3A00Z"
                              "&bucket_width=1d&group_by%5B%5D=model&limit=31";
    EXPECT_EQ(log[0].path, kUsage);
    EXPECT_EQ(log[0].query, query);
    EXPECT_EQ(log[1].query, query + "&page=page_MjAyNS0wNi0wM1QwMDowMDowMFo%3D");
    for (const auto& r : log) {
        EXPECT_EQ(r.header("x-api-key"), "sk-ant-admin01-key");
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
    const std::string max = "18446744073709551615";
    const auto one = [](std::string_view results) { return page(bucket("03", results), "null"); };
    const std::string not_admin =
        R"({"type":"error","error":{"type":"permission_error","message":"This endpoint requires an Admin API key."}})";
    std::vector<Case> cases = {
        {"empty month", Reply::json(200, R"({"data":[],"has_more":false,"next_page":null})"), 0.0},
        {"bucket without results", Reply::json(200, one("")), 0.0},
        {"earlier row wins", Reply::json(200, one(R"({"model":"x-sonnet-3-7-haiku-3","uncached_input_tokens":1000000})")), 3.0},
        {"counts absent or null", Reply::json(200, one(R"({"model":"claude-opus-4","output_tokens":null,"cache_creation":null})")),
         0.0},
        {"no paging members", Reply::json(200, R"({"data":[]})"), 0.0},
        {"missing model", Reply::json(200, one(R"({"uncached_input_tokens":5})")), std::nullopt, Kind::Parse,
         "missing field `model`"},
        {"fraction count", Reply::json(200, one(R"({"model":"m","uncached_input_tokens":12.5})")), std::nullopt},
        {"negative count", Reply::json(200, one(R"({"model":"m","output_tokens":-1})")), std::nullopt},
        {"text cache write", Reply::json(200, one(R"({"model":"m","cache_creation":{"ephemeral_5m_input_tokens":"5"}})")),
         std::nullopt},
        {"cache_creation a number", Reply::json(200, one(R"({"model":"m","cache_creation":5})")), std::nullopt},
        {"missing results", Reply::json(200, R"({"data":[{"starting_at":"2025-06-01T00:00:00Z"}]})"), std::nullopt},
        {"missing data", Reply::json(200, R"({"items":[]})"), std::nullopt},
        {"more without a token", Reply::json(200, R"({"data":[],"has_more":true,"next_page":null})"), std::nullopt,
         Kind::Parse, "next_page"},
        {"overflowing sum", Reply::json(200, one(R"({"model":"m","uncached_input_tokens":)" + max +
                                                 R"(,"cache_read_input_tokens":1})")),
         std::nullopt},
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
    for (auto& c : test::common_cases(R"({"data":[],"has_more":false,"next_page":null})", common))
        cases.push_back({c.name, c.reply, std::nullopt, c.want.kind, c.want.text});
    for (const auto& c : cases) {
        Fixture f(test::kShortTimeout);
        f.service.on("GET", kUsage, c.reply);
        auto got = f.client.fetch_billing("sk-ant-key");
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
    f.service.on("GET", kUsage, Reply::json(200, R"({"data":[],"has_more":false,"next_page":null})"));
    ASSERT_TRUE(f.client.fetch_billing("k").has_value());
    EXPECT_EQ(f.service.requests().at(0).query,
              "starting_at=2025-12-01T00%3A00%3A00Z&ending_at=2026-01-01T00%3A00%3A00Z"
              "&bucket_width=1d&group_by%5B%5D=model&limit=31");
}

TEST(AnthropicBilling, AFailingPageEndsTheReport) {
    Fixture f;
    const std::string more = page(bucket("01", row(R"("claude-opus-4")", 1000000, 0, 0, 0, 0)), R"("p2")");
    f.service.on_sequence("GET", kUsage, {Reply::json(200, more), Reply::json(401, "{}")});
    auto refused = f.client.fetch_billing("k");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProviderError::unauthorized("Invalid Anthropic API key"));

    // A service that never stops paging.
    Fixture g;
    g.service.on("GET", kUsage, Reply::json(200, more));
    auto endless = g.client.fetch_billing("k");
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().kind, Kind::Parse);
    EXPECT_EQ(g.service.requests().size(), size_t(kMaxReportPages));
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
