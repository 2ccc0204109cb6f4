#include "providers/opencode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bearer_client_checks.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::providers {
namespace {

using test::Fault;
using test::Reply;

constexpr const char* kPath = "/zen/v1/models";
constexpr const char* kKey = "oc-zen-789";

struct Fixture {
    test::FakeService service;
    test::TestContext tc = test::make_test_context(service);
    OpenCodeProvider client{tc.context};
};

TEST(OpenCodeClient, FixedTexts) {
    Fixture f;
    EXPECT_EQ(f.client.id(), "opencode");
    EXPECT_EQ(f.client.display_name(), "OpenCode");
    EXPECT_EQ(f.client.category(), "DevTools");
    EXPECT_EQ(f.client.billing_url(), f.service.base_url() + "/auth");
    EXPECT_EQ(f.client.fetch_billing(kKey), std::unexpected(ProviderError::not_configured()));
    EXPECT_TRUE(f.service.requests().empty());
}

TEST(OpenCodeClient, KeyCheckOutcomes) {
    Reply closed;
    closed.fault = Fault::close_without_reply;
    Reply cut_ok = Reply::json(200, R"({"data":[{"id":"model"}]})");
    cut_ok.fault = Fault::truncated_body;
    Reply cut_error = Reply::text(500, "internal error text");
    cut_error.fault = Fault::truncated_body;
    const NamedRows valid = {{"opencode_key_valid", 1}};

    struct Case {
        std::string name;
        Reply reply;
        std::optional<NamedRows> rows;
        ProviderError error;
    };
    const std::vector<Case> cases = {
        {"accepted", Reply::json(200, R"({"data":[]})"), valid, {}},
        {"accepted, body not JSON", Reply::text(200, "<html>hello</html>"), valid, {}},
        {"accepted, body cut short (never read)", cut_ok, valid, {}},
        {"refused", Reply::json(401, "{}"), {}, ProviderError::unauthorized("Invalid OpenCode Zen API key")},
        {"forbidden", Reply::text(403, "no access"), {}, ProviderError::http(403, "no access")},
        {"failure, body cut short", cut_error, {}, ProviderError::http(500, "")},
        {"no answer", closed, {}, ProviderError::network("")},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service.on("GET", kPath, c.reply);
        expect_rows_or_error(f.client.fetch_quotas(kKey), c.rows, c.error, "opencode", c.name);
        auto log = f.service.requests();
        ASSERT_EQ(log.size(), 1u) << c.name;
        expect_bearer_request(log[0], kPath, kKey);
    }
}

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
    Json j = data;
    EXPECT_EQ(j["quotas"].dump(),
              R"([{"provider_id":"opencode","quota_type":"opencode_key_valid","used":1.0,"limit_val":null,"resets_at":null}])");

    f.service.on("GET", kPath, Reply::json(401, "{}"));
    EXPECT_EQ(f.client.fetch_provider_data(kKey).error, "Provider not configured");
}

}  // namespace
}  // namespace ledgerlark::providers
