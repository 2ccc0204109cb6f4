#include "providers/kimi.hpp"

#include <gtest/gtest.h>

#include "support/client_checks.hpp"

namespace ledgerlark::providers {
namespace {

using namespace test;

constexpr const char* kPath = "/v1/users/me/balance";
constexpr const char* kKey = "sk-kimi-456";
const std::string kBalance =
    R"({"code":0,"status":true,"data":{"available_balance":49.5,"voucher_balance":20,"cash_balance":29.5}})";

// The China address answers in yuan, the international one in US dollars.
NamedRows balance_rows(const std::string& region) {
    const std::string c = region == "cn" ? "cny" : "usd";
    return {{"kimi_is_available", 1}, {"kimi_balance_" + c, 49.5}, {"kimi_voucher_" + c, 20}, {"kimi_cash_" + c, 29.5},
            {"kimi_region_" + region, region == "cn" ? 0.0 : 1.0}};
}

// The China address on one fake, the international one on another, so that the
// requests each host received can be told apart.
struct Fixture {
    test::FakeService china;
    test::FakeService intl;
    test::TestContext tc = test::make_test_context(china);
    std::unique_ptr<KimiProvider> client;

    explicit Fixture(std::vector<std::pair<std::string, std::string>> region_vars = {}) {
        tc.env->set(service_variable(ServiceKey::KimiApiAi), intl.base_url());
        tc.context.urls = std::make_shared<const ServiceUrls>(*tc.env);
        for (auto& [name, value] : region_vars) tc.env->set(name, value);
        client = std::make_unique<KimiProvider>(tc.context);
    }
};

TEST(KimiClient, FixedTexts) {
    Fixture f;
    EXPECT_EQ(f.client->id(), "kimi");
    EXPECT_EQ(f.client->display_name(), "Kimi (月之暗面)");
    EXPECT_EQ(f.client->category(), "AI");
    EXPECT_EQ(f.client->billing_url(), f.china.base_url() + "/console/account");
    EXPECT_EQ(f.client->fetch_billing(kKey), std::unexpected(ProviderError::not_configured()));
    EXPECT_TRUE(f.china.requests().empty());
}

TEST(KimiClient, AddressOrderAndOutcomes) {
    Reply closed;
    closed.fault = Fault::close_without_reply;
    Reply truncated = Reply::json(200, kBalance);
    truncated.fault = Fault::truncated_body;
    const Reply refused = Reply::json(401, R"({"error":{"message":"Invalid Authentication"}})");
    const Reply ok = Reply::json(200, kBalance);
    const Reply unused = Reply::text(500, "must not be asked");
    using Vars = std::vector<std::pair<std::string, std::string>>;

    struct Case {
        std::string name;
        Vars vars;
        Reply china, intl;
        std::optional<NamedRows> rows;
        ProviderError error;
        size_t china_requests, intl_requests;
    };
    const std::vector<Case> cases = {
        {"no region, china answers", {}, ok, unused, balance_rows("cn"), {}, 1, 0},
        {"no region, china refuses, intl answers", {}, refused, ok, balance_rows("ai"), {}, 1, 1},
        {"no region, both refuse", {}, refused, refused, {}, ProviderError::unauthorized("Invalid Kimi API key"), 1, 1},
        {"no region, china unreachable", {}, closed, ok, {}, ProviderError::network(""), 1, 0},
        {"no region, china fails otherwise", {}, Reply::text(503, "busy"), ok, {}, ProviderError::http(503, "busy"), 1, 0},
        {"no region, china body cut short", {}, truncated, ok, {}, ProviderError::network(""), 1, 0},
        {"no region, china status false", {},
         Reply::json(200, R"({"status":false,"data":{"available_balance":1,"voucher_balance":0,"cash_balance":1}})"), ok,
         {}, ProviderError::parse("Kimi API returned status=false"), 1, 0},
        {"no region, china unreadable", {}, Reply::json(200, R"({"status":true})"), ok, {}, ProviderError::parse(""), 1, 0},
        {"region ai with spaces", {{"MOONSHOT_REGION", " ai "}}, unused, ok, balance_rows("ai"), {}, 0, 1},
        {"region ai refused: china not tried", {{"MOONSHOT_REGION", "intl"}}, ok, refused, {},
         ProviderError::unauthorized("Invalid Kimi API key"), 0, 1},
        {"region Ai: both", {{"MOONSHOT_REGION", "Ai"}}, refused, ok, balance_rows("ai"), {}, 1, 1},
        {"region CHINA: both", {{"MOONSHOT_REGION", "CHINA"}}, ok, unused, balance_rows("cn"), {}, 1, 0},
        {"empty MOONSHOT_REGION hides KIMI_API_REGION", {{"MOONSHOT_REGION", ""}, {"KIMI_API_REGION", "ai"}}, refused,
         ok, balance_rows("ai"), {}, 1, 1},
        {"KIMI_API_REGION china", {{"KIMI_API_REGION", "china"}}, refused, ok, {},
         ProviderError::unauthorized("Invalid Kimi API key"), 1, 0},
    };
    for (const auto& c : cases) {
        Fixture f(c.vars);
        f.china.on("GET", kPath, c.china);
        f.intl.on("GET", kPath, c.intl);
        expect_rows_or_error(f.client->fetch_quotas(kKey), c.rows, c.error, "kimi", c.name);
        auto china_log = f.china.requests();
        auto intl_log = f.intl.requests();
        EXPECT_EQ(china_log.size(), c.china_requests) << c.name;
        EXPECT_EQ(intl_log.size(), c.intl_requests) << c.name;
        for (const auto* log : {&china_log, &intl_log}) {
            for (const auto& r : *log) {
                expect_bearer_request(r, kPath, kKey);
                EXPECT_EQ(r.header("Accept"), "application/json");
            }
        }
    }
}

TEST(KimiClient, RegionReadAtEveryCall) {
    Fixture f;
    f.china.on("GET", kPath, Reply::json(200, kBalance));
    f.intl.on("GET", kPath, Reply::json(200, kBalance));
    EXPECT_EQ(named_rows(f.client->fetch_quotas(kKey).value(), "kimi"), balance_rows("cn"));
    f.tc.env->set("MOONSHOT_REGION", "global");
    EXPECT_EQ(named_rows(f.client->fetch_quotas(kKey).value(), "kimi"), balance_rows("ai"));
}

TEST(KimiClient, ProviderDataNamesTheQuotaFailure) {
    Fixture f;
    f.china.on("GET", kPath, Reply::json(401, "{}"));
    f.intl.on("GET", kPath, Reply::json(401, "{}"));
    auto data = f.client->fetch_provider_data(kKey);
    EXPECT_EQ(data.error, "Unauthorized: Invalid Kimi API key");
    EXPECT_TRUE(data.quotas.empty());

    f.intl.on("GET", kPath, Reply::json(200, kBalance));
    data = f.client->fetch_provider_data(kKey);
    EXPECT_EQ(data.error, std::nullopt);
    EXPECT_FALSE(data.billing);
    EXPECT_EQ(data.quotas.size(), 5u);
}

}  // namespace
}  // namespace ledgerlark::providers
