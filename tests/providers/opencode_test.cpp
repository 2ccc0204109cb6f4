/*
 * Tests the OpenCode provider client, which has no billing and checks a key with one GET to the
 * models path. An accepted status yields a single opencode_key_valid row with used 1 and no limit
 * or reset time.
 */
#include "providers/opencode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/client_checks.hpp"

namespace ledgerlark::providers {
namespace {

using namespace test;

constexpr const char* kPath = "/zen/v1/models";
constexpr const char* kKey = "oc-zen-789";

using Fixture = ClientFixture<OpenCodeProvider>;

TEST(OpenCodeClient, FixedTexts) {
    Fixture f;
    EXPECT_EQ(f.client.id(), "opencode");
    EXPECT_EQ(f.client.display_name(), "OpenCode");
    EXPECT_EQ(f.client.category(), "DevTools");
    EXPECT_EQ(f.client.billing_url(), f.service.base_url() + "/auth");
    // fetch_billing answers not_configured at once; the empty log shows no request was sent.
    EXPECT_EQ(f.client.fetch_billing(kKey), std::unexpected(ProviderError::not_configured()));
    EXPECT_TRUE(f.service.requests().empty());
}

TEST(OpenCodeClient, KeyCheckOutcomes) {
    const NamedRows valid = {{"opencode_key_valid", 1}};
    struct Outcome {
        std::optional<NamedRows> rows;
        ProviderError error;
    };
    // The key check reads the status only: any body of an accepted key will do,
    // and it does not wait for one.
    const CommonOutcomes<Outcome> common{
        .refused = Outcome{{}, ProviderError::unauthorized("Invalid OpenCode Zen API key")},
        .forbidden = Outcome{{}, ProviderError::http(403, std::string(kForbiddenBody))},
        .server_error = Outcome{{}, ProviderError::http(500, std::string(kServerErrorBody))},
        .server_error_cut = Outcome{{}, ProviderError::http(500, "")},
        .not_json = Outcome{valid, {}},
        .cut_body = Outcome{valid, {}},
        .no_answer = Outcome{{}, ProviderError::network("")},
        .timeout = Outcome{valid, {}},
    };
    // Beyond the accepted case, every shared failure case runs too. Each one must send exactly one
    // bearer-authorized request to kPath, whatever its outcome.
    std::vector<ReplyCase<Outcome>> cases = {{"accepted", Reply::json(200, R"({"data":[]})"), {valid, {}}}};
    for (auto& c : common_cases(R"({"data":[{"id":"model"}]})", common)) cases.push_back(std::move(c));
    for (const auto& c : cases) {
        Fixture f(kShortTimeout);
        f.service.on("GET", kPath, c.reply);
        expect_rows_or_error(f.client.fetch_quotas(kKey), c.want.rows, c.want.error, "opencode", c.name);
        auto log = f.service.requests();
        ASSERT_EQ(log.size(), 1u) << c.name;
        expect_bearer_request(log[0], kPath, kKey);
    }
}

// An empty key sends nothing: quotas are an empty list and the combined data reports Provider not
// configured with no billing. A single space is still sent as a key and yields the one validity
// row.
TEST(OpenCodeClient, EmptyKeySendsNothing) {
    Fixture f;
    f.service.on("GET", kPath, Reply::json(200, "{}"));
    auto rows = f.client.fetch_quotas("");
    ASSERT_TRUE(rows.has_value());
    EXPECT_TRUE(rows->empty());
    auto data = f.client.fetch_provider_data("");
    EXPECT_FALSE(data.billing);
    EXPECT_TRUE(data.quotas.empty());
    EXPECT_EQ(data.error, "Provider not configured");
    EXPECT_TRUE(f.service.requests().empty());

    // One space is a key like any other.
    EXPECT_EQ(f.client.fetch_quotas(" ").value().size(), 1u);
    EXPECT_EQ(f.service.requests().size(), 1u);
}

TEST(OpenCodeClient, ProviderData) {
    Fixture f;
    f.service.on("GET", kPath, Reply::json(200, "{}"));
    auto data = f.client.fetch_provider_data(kKey);
    EXPECT_EQ(data.error, std::nullopt);
    ASSERT_EQ(data.quotas.size(), 1u);
    // Converting to Json shows the row's stored form: used as 1.0, with limit_val and resets_at as
    // null.
    Json j = data;
    EXPECT_EQ(j["quotas"].dump(),
              R"([{"provider_id":"opencode","quota_type":"opencode_key_valid","used":1.0,"limit_val":null,"resets_at":null}])");

    // Registering kPath again makes later requests get the 401, which becomes the Unauthorized
    // text with the provider's refusal message.
    f.service.on("GET", kPath, Reply::json(401, "{}"));
    EXPECT_EQ(f.client.fetch_provider_data(kKey).error, "Unauthorized: Invalid OpenCode Zen API key");
}

}  // namespace
}  // namespace ledgerlark::providers
