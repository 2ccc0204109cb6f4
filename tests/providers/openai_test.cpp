/*
 * Tests the OpenAI provider client against a fake HTTP service in three areas. Billing sums the
 * daily cost buckets on every page of the costs report. Quota fetching turns rate-limit response
 * headers into rows whose reset durations become absolute instants. The combined fetch picks which
 * calls to send from the form of the key. Each test builds a fresh Fixture, registers canned
 * replies per path with on or on_sequence, calls the client, then checks both the returned values
 * and the request log the fake service kept.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "providers/openai.hpp"
#include "support/fake_service.hpp"
#include "support/client_checks.hpp"

namespace ledgerlark::providers {
namespace {

using test::FakeService;
using test::Reply;
using Kind = ProviderError::Kind;

// Costs report path; every billing test expects requests only here.
constexpr const char* kUsage = "/v1/organization/costs";
constexpr const char* kModels = "/v1/models";

using Fixture = test::ClientFixture<OpenAiProvider>;

// A page of the costs report as the API answers it: daily buckets whose results
// carry amounts in US dollars.
std::string bucket(int64_t start, std::string_view results) {
    // Each bucket spans one day: end_time is start_time plus 86400 seconds, and results is spliced
    // in raw so callers can pass several comma-joined entries.
    return fmt::format(R"({{"object":"bucket","start_time":{},"end_time":{},"results":[{}]}})", start, start + 86400,
                       results);
}
// The value and currency are inserted unquoted, so "0.06" becomes a JSON number while a quoted
// argument such as R"("12")" makes the amount a JSON string; currency defaults to lower-case usd.
std::string cost(std::string_view value, std::string_view currency = R"("usd")") {
    return fmt::format(R"({{"object":"organization.costs.result","amount":{{"value":{},"currency":{}}},)"
                       R"("line_item":null,"project_id":null}})",
                       value, currency);
}
std::string page(std::string_view buckets, std::string_view next) {
    // has_more is derived from next: the literal null marks the last page, and any other token is
    // inserted raw as next_page, so callers pass it already JSON-quoted.
    return fmt::format(R"({{"object":"page","data":[{}],"has_more":{},"next_page":{}}})", buckets,
                       next == "null" ? "false" : "true", next);
}

constexpr int64_t kJune1 = 1748736000;  // 2025-06-01T00:00:00Z

// The cost is the sum across every result of every bucket of every page: 0.06 + 12.5 + 0.44 + 7 =
// 20.
TEST(OpenAiBilling, SumsEveryPageInDollars) {
    Fixture f;
    const std::string first = page(bucket(kJune1, cost("0.06")) + "," + bucket(kJune1 + 86400, cost("12.5") + "," + cost("0.44")),
                                   R"("page_AAAAAGdGxdEiJdKOAAAAAGcqsYA=")");
    const std::string second = page(bucket(kJune1 + 15 * 86400, cost("7")), "null");
    // The two replies answer successive GETs on the costs path in order, which is how the second
    // page is reached.
    f.service.on_sequence("GET", kUsage, {Reply::json(200, first), Reply::json(200, second)});
    auto got = f.client.fetch_billing("sk-admin-key");
    ASSERT_TRUE(got.has_value()) << provider_error_message(got.error());
    EXPECT_DOUBLE_EQ(got->cost_usd, 0.06 + 12.5 + 0.44 + 7);
    // raw_json keeps each page body verbatim, joined into a JSON array in request order.
    EXPECT_EQ(got->raw_json, "[" + first + "," + second + "]");
    EXPECT_EQ(got->provider_id, "openai");
    EXPECT_EQ(got->currency, "USD");
    EXPECT_EQ(got->period_start, "2025-06-01");
    EXPECT_EQ(got->period_end, "2025-06-17");

    const auto log = f.service.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, kUsage);
    EXPECT_EQ(log[0].query, "start_time=1748736000&bucket_width=1d&limit=31");
    // The second request repeats start_time, bucket_width and limit unchanged and adds the
    // previous next_page token as page, URL-encoded so its trailing '=' travels as %3D.
    EXPECT_EQ(log[1].query, "start_time=1748736000&bucket_width=1d&limit=31&page=page_AAAAAGdGxdEiJdKOAAAAAGcqsYA%3D");
    for (const auto& r : log) {
        // Costs use Bearer authorization only; no x-api-key header is sent alongside it.
        EXPECT_EQ(r.header("Authorization"), "Bearer sk-admin-key");
        EXPECT_FALSE(r.has_header("x-api-key"));
    }
    // billing_url is built on the same base URL as the API calls, here the fake service's.
    EXPECT_EQ(f.client.billing_url(), f.service.base_url() + "/usage");
}

TEST(OpenAiBilling, StartsAtTheMonthsFirstMidnight) {
    Fixture f;
    // The clock sits one second before a month ends; start_time must still be that month's first
    // midnight, not the current instant.
    f.tc.clock->set(platform::SystemTime{std::chrono::seconds(1767225599)});  // 2025-12-31T23:59:59Z
    f.service.on("GET", kUsage, Reply::json(200, R"({"object":"page","data":[],"has_more":false,"next_page":null})"));
    ASSERT_TRUE(f.client.fetch_billing("k").has_value());
    EXPECT_EQ(f.service.requests().at(0).query, "start_time=1764547200&bucket_width=1d&limit=31");
}

// A case with a cost must succeed and keep the body as raw_json; otherwise it must fail with the
// wanted kind, and only Http and Unauthorized errors are compared whole, because the expected
// parse errors are built with empty text.
TEST(OpenAiBilling, ReplyCases) {
    struct Case {
        std::string name;
        Reply reply;
        std::optional<double> cost;
        std::optional<ProviderError> error;  // Parse errors are checked by kind only
    };
    const auto one = [](std::string_view results) { return page(bucket(kJune1, results), "null"); };
    const std::string not_admin =
        R"({"error":{"message":"You have insufficient permissions for this operation. Missing scopes: api.usage.read.",)"
        R"("type":"invalid_request_error","param":null,"code":null}})";
    // Results with a null amount, a missing value or a null value add nothing rather than failing,
    // and upper-case USD is accepted; a non-dollar currency or a string amount rejects the whole
    // reply as a parse error.
    std::vector<Case> cases = {
        {"empty month", Reply::json(200, R"({"object":"page","data":[],"has_more":false,"next_page":null})"), 0.0, {}},
        {"upper-case currency", Reply::json(200, one(cost("1.25", R"("USD")"))), 1.25, {}},
        {"amount or value missing",
         Reply::json(200, one(R"({"amount":null},{"amount":{"currency":"usd"}},{"amount":{"value":null}})")), 0.0, {}},
        {"another currency", Reply::json(200, one(cost("3", R"("eur")"))), {}, ProviderError::parse("")},
        {"text amount", Reply::json(200, one(cost(R"("12")"))), {}, ProviderError::parse("")},
        {"results missing", Reply::json(200, R"({"data":[{"object":"bucket"}]})"), {}, ProviderError::parse("")},
        {"not an object", Reply::json(200, "[1]"), {}, ProviderError::parse("")},
        {"not an Admin key", Reply::json(403, not_admin), {}, ProviderError::http(403, not_admin)},
    };
    // The shared failure cases are built around a valid one-bucket page and this provider's
    // refusal error; each is pushed with no cost, so all of them must fail.
    const auto common = test::usual_errors(ProviderError::unauthorized("Invalid OpenAI API key"));
    for (auto& c : test::common_cases(one(cost("1")), common)) cases.push_back({c.name, c.reply, {}, c.want});
    for (const auto& c : cases) {
        // Each case gets its own fixture so replies and the request log never carry over.
        Fixture f(test::kShortTimeout);
        f.service.on("GET", kUsage, c.reply);
        auto got = f.client.fetch_billing("sk-admin-key");
        if (c.cost) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << provider_error_message(got.error());
            EXPECT_DOUBLE_EQ(got->cost_usd, *c.cost) << c.name;
            EXPECT_EQ(got->raw_json, c.reply.body);
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().kind, c.error->kind) << c.name;
        if (c.error->kind == Kind::Http || c.error->kind == Kind::Unauthorized) {
            EXPECT_EQ(got.error(), *c.error);
        }
    }
}

// The reset headers are durations from the answer; the rows carry the instant.
TEST(OpenAiQuotas, RequestsRowFirstAndResetsAsInstants) {
    // used is limit minus remaining, so 60 - 59 = 1 request and 150000 - 149000 = 1000 tokens, and
    // each reset is added to the test clock; the expected rows put requests first even though the
    // token headers come first.
    const test::Headers headers = {
        {"x-ratelimit-limit-tokens", "150000"},   {"x-ratelimit-remaining-tokens", "149000"},
        {"x-ratelimit-reset-tokens", "6m0s"},     {"x-ratelimit-limit-requests", "60"},
        {"x-ratelimit-remaining-requests", "59"}, {"x-ratelimit-reset-requests", "1s"}};
    // kTestNow is 2025-06-17T08:15:42Z.
    const std::vector<QuotaSnapshot> both = {{"openai", "requests_per_min", 1.0, 60.0, "2025-06-17T08:15:43+00:00"},
                                             {"openai", "tokens_per_min", 1000.0, 150000.0, "2025-06-17T08:21:42+00:00"}};
    struct Case {
        const char* name;
        Reply reply;
        std::vector<QuotaSnapshot> rows;
    };
    // Rows are read from headers regardless of status, so a 500 carrying rate-limit headers still
    // succeeds, while a reply without them gives no rows.
    const Case cases[] = {
        {"both", Reply::json(200, "{}", headers), both},
        {"error status keeps rows", Reply::json(500, "oops", headers), both},
        {"none", Reply::json(200, R"({"data":[]})"), {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("GET", kModels, c.reply);
        auto got = f.client.fetch_quotas("sk-proj");
        ASSERT_TRUE(got.has_value()) << c.name;
        // Ordinary keys also get an admin_key_needed row, removed here so only the header-derived
        // rows are compared.
        std::erase_if(*got, [](const QuotaSnapshot& q) { return q.quota_type == "admin_key_needed"; });
        EXPECT_EQ(*got, c.rows) << c.name;
    }
    Fixture f;
    // A 401 is an error even though rate-limit headers arrived with it.
    f.service.on("GET", kModels, Reply::json(401, "{}", headers));
    auto refused = f.client.fetch_quotas("sk-proj");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProviderError::unauthorized("Invalid OpenAI API key"));
    // An error status without headers is a failure, not an empty list (nor only
    // the Admin key row of an ordinary key).
    f.service.on("GET", kModels, Reply::text(503, "busy"));
    auto busy = f.client.fetch_quotas("sk-proj");
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), ProviderError::http(503, "busy"));
}

// The reset is read as number-and-unit parts such as h, m, s, ms and us, decimals needing digits
// after the point, and added to the test clock: 1h2m3.5s is 3723.5 seconds later. Fractions print
// as three digits for milliseconds and six for microseconds. A bare 0 is accepted; empty,
// unit-less, spaced, signed, day-based, timestamp or out-of-range values give no instant, yet the
// row is still returned.
TEST(OpenAiQuotas, ResetDurationForms) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"1s", "2025-06-17T08:15:43+00:00"},
        {"6m0s", "2025-06-17T08:21:42+00:00"},
        {"120ms", "2025-06-17T08:15:42.120+00:00"},
        {"1h2m3.5s", "2025-06-17T09:17:45.500+00:00"},
        {"17us", "2025-06-17T08:15:42.000017+00:00"},
        {"0s", "2025-06-17T08:15:42+00:00"},
        {"0", "2025-06-17T08:15:42+00:00"},
        {"", std::nullopt},
        {"6m0", std::nullopt},
        {"5 s", std::nullopt},
        {"-1s", std::nullopt},
        {"1.s", std::nullopt},
        {"2d", std::nullopt},
        {"2025-06-17T08:16:00Z", std::nullopt},
        {"99999999h", std::nullopt},
    };
    for (const auto& [reset, want] : cases) {
        Fixture f;
        f.service.on("GET", kModels, Reply::json(200, "{}",
                                                 {{"x-ratelimit-limit-requests", "60"},
                                                  {"x-ratelimit-remaining-requests", "60"},
                                                  {"x-ratelimit-reset-requests", reset}}));
        auto got = f.client.fetch_quotas("sk-proj");
        ASSERT_TRUE(got.has_value()) << reset;
        ASSERT_FALSE(got->empty()) << reset;
        EXPECT_EQ(got->front().resets_at, want) << reset;
    }
}

// An Admin key only reads the cost, an ordinary key only the rate limits.
TEST(OpenAiKeyKinds, CallsSentAndNotSent) {
    const std::string month = page(bucket(kJune1, cost("1.5")), "null");
    const test::Headers limits = {{"x-ratelimit-limit-requests", "60"}, {"x-ratelimit-remaining-requests", "59"}};
    struct Case {
        const char* key;
        std::vector<std::string> paths;
        bool billing;
        std::vector<std::string> rows;
    };
    // The key prefix chooses the calls: sk-admin keys fetch only the cost, sk-proj and sk-svcacct
    // keys fetch only rate limits plus an admin_key_needed row, and a key of any other form tries
    // both without that row.
    const Case cases[] = {
        {"sk-admin-abc", {kUsage}, true, {}},
        {"sk-proj-abc", {kModels}, false, {"requests_per_min", "admin_key_needed"}},
        {"sk-svcacct-abc", {kModels}, false, {"requests_per_min", "admin_key_needed"}},
        {"local-proxy-key", {kUsage, kModels}, true, {"requests_per_min"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("GET", kUsage, Reply::json(200, month));
        f.service.on("GET", kModels, Reply::json(200, "{}", limits));
        ProviderData d = f.client.fetch_provider_data(c.key);
        EXPECT_EQ(d.billing.has_value(), c.billing) << c.key;
        std::vector<std::string> rows;
        for (const auto& q : d.quotas) rows.push_back(q.quota_type);
        EXPECT_EQ(rows, c.rows) << c.key;
        EXPECT_EQ(d.error, std::nullopt) << c.key;
        // One credential header.
        EXPECT_EQ(test::paths_with_one_credential(f.service, "Authorization", "Bearer " + std::string(c.key),
                                                  "x-api-key"),
                  c.paths)
            << c.key;

        // The key test is checked against c.paths[0], the first path this key form calls.
        test::expect_key_test_calls(f.client, f.service, c.key, c.paths[0]);
    }
}

// For a key of unknown form, the cost call is made before the models call. When the cost call is
// refused and the quota call gives no rows, the refusal becomes the data error, written as the
// kind followed by the message.
TEST(OpenAiProviderData, RefusedBillingWithEmptyQuotasShowsError) {
    Fixture f;
    f.service.on("GET", kUsage, Reply::json(401, ""));
    f.service.on("GET", kModels, Reply::json(200, "{}"));
    ProviderData d = f.client.fetch_provider_data("org-proxy-key");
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
