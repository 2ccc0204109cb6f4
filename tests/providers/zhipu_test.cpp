#include "providers/zhipu.hpp"

#include <gtest/gtest.h>

#include "support/client_checks.hpp"

namespace ledgerlark::providers {
namespace {

using namespace test;

constexpr const char* kReportPath = "/api/biz/account/query-customer-account-report";
constexpr const char* kModelsPath = "/api/paas/v4/models";
constexpr const char* kKey = "zhipu-key.abc";
constexpr const char* kUnreadable = "无法读取账户余额，请在财务总览查看";
const std::string kReport =
    R"({"success":true,"code":200,"msg":"ok","data":{"balance":50,"availableBalance":45.5,"giveAmount":5,"todaySpendAmount":1.2,"totalSpendAmount":300}})";

// BigModel's web site and open platform and Z.ai's two on four fakes, so each
// host's log stands alone. Z.ai refuses the key unless a test says otherwise.
struct Fixture {
    test::FakeService web;
    test::FakeService open;
    test::FakeService web_ai;
    test::FakeService open_ai;
    test::TestContext tc = test::make_test_context(web);
    std::unique_ptr<ZhipuProvider> client;

    Fixture() {
        tc.env->set(service_variable(ServiceKey::ZhipuOpen), open.base_url());
        tc.env->set(service_variable(ServiceKey::ZhipuWebAi), web_ai.base_url());
        tc.env->set(service_variable(ServiceKey::ZhipuOpenAi), open_ai.base_url());
        tc.context.urls = std::make_shared<const ServiceUrls>(*tc.env);
        client = std::make_unique<ZhipuProvider>(tc.context);
        web_ai.on("GET", kReportPath, Reply::json(401, "{}"));
        open_ai.on("GET", kModelsPath, Reply::json(401, "{}"));
    }
};

TEST(ZhipuClient, FixedTexts) {
    Fixture f;
    EXPECT_EQ(f.client->id(), "zhipu");
    EXPECT_EQ(f.client->display_name(), "智谱 GLM (Z.ai)");
    EXPECT_EQ(f.client->category(), "AI");
    EXPECT_EQ(f.client->billing_url(), f.web.base_url() + "/finance-center/finance/overview");
}

TEST(ZhipuClient, SuccessfulReport) {
    Fixture f;
    f.web.on("GET", kReportPath, Reply::json(200, kReport));
    auto billing = f.client->fetch_billing(kKey);
    ASSERT_TRUE(billing.has_value());
    // The test clock stands at 2025-06-17.
    EXPECT_EQ(*billing, (BillingSnapshot{"zhipu", "2025-06-01", "2025-06-17", 1.2, "CNY", std::nullopt}));
    auto rows = f.client->fetch_quotas(kKey);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(named_rows(*rows, "zhipu"),
              (NamedRows{{"zhipu_is_available", 1}, {"zhipu_balance_cny", 45.5}, {"zhipu_give_cny", 5}}));

    auto log = f.web.requests();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) {
        expect_bearer_request(r, kReportPath, kKey);
        EXPECT_EQ(r.header("Accept"), "application/json");
    }
    EXPECT_TRUE(f.open.requests().empty());
    EXPECT_TRUE(f.web_ai.requests().empty());

    // The combined record asks for the report once per fetch.
    f.web.clear_requests();
    auto data = f.client->fetch_provider_data(kKey);
    EXPECT_EQ(data.billing, *billing);
    EXPECT_EQ(data.quotas, *rows);
    EXPECT_EQ(data.error, std::nullopt);
    EXPECT_EQ(f.web.requests().size(), 2u);
}

TEST(ZhipuClient, FailuresOfReportAndKeyCheck) {
    Reply closed;
    closed.fault = Fault::close_without_reply;
    Reply truncated = Reply::json(200, kReport);
    truncated.fault = Fault::truncated_body;
    const Reply models_ok = Reply::json(200, "not even JSON");
    const Reply unused = Reply::text(500, "must not be asked");
    const ProviderError invalid = ProviderError::unauthorized("Invalid Zhipu API key");

    struct Case {
        std::string name;
        Reply report, models;
        ProviderError billing, quotas;
        bool key_checked;
    };
    const std::vector<Case> cases = {
        {"report 401", Reply::json(401, "{}"), unused, invalid, invalid, false},
        {"code 1001 with msg", Reply::json(200, R"({"code":1001,"msg":"身份验证失败","success":false})"), unused,
         ProviderError::unauthorized("身份验证失败"), invalid, false},
        {"code 1000 without msg", Reply::json(200, R"({"code":1000})"), unused, invalid, invalid, false},
        {"report failed, key accepted", Reply::json(200, R"({"success":false,"code":500,"msg":"系统繁忙"})"), models_ok,
         ProviderError::parse("系统繁忙"), ProviderError::parse(kUnreadable), true},
        {"success without code", Reply::json(200, R"({"success":true,"data":{}})"), models_ok,
         ProviderError::parse("Zhipu account report failed"), ProviderError::parse(kUnreadable), true},
        {"success without data", Reply::json(200, R"({"success":true,"code":200})"), models_ok,
         ProviderError::parse("Missing account report data"), ProviderError::parse(kUnreadable), true},
        {"report failed, key refused by the check", Reply::json(200, R"({"success":false})"), Reply::json(401, "{}"),
         ProviderError::parse("Zhipu account report failed"), invalid, true},
        {"report 503, check 429", Reply::text(503, "busy"), Reply::text(429, "slow down"),
         ProviderError::http(503, "busy"), ProviderError::http(429, "slow down"), true},
        {"report unreachable, check unreachable", closed, closed, ProviderError::network(""), ProviderError::network(""),
         true},
        {"report cut short, key accepted", truncated, models_ok, ProviderError::network(""),
         ProviderError::parse(kUnreadable), true},
        {"code as a float", Reply::json(200, R"({"success":true,"code":200.0,"data":{}})"), models_ok,
         ProviderError::parse(""), ProviderError::parse(kUnreadable), true},
        {"code as a text", Reply::json(200, R"({"success":true,"code":"200","data":{}})"), models_ok,
         ProviderError::parse(""), ProviderError::parse(kUnreadable), true},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.web.on("GET", kReportPath, c.report);
        f.open.on("GET", kModelsPath, c.models);
        expect_error(f.client->fetch_billing(kKey), c.billing, c.name + " (billing)");
        EXPECT_TRUE(f.open.requests().empty()) << c.name << ": billing never checks the key";
        expect_error(f.client->fetch_quotas(kKey), c.quotas, c.name + " (quotas)");
        EXPECT_EQ(f.web.requests().size(), 2u) << c.name;
        auto checks = f.open.requests();
        ASSERT_EQ(checks.size(), c.key_checked ? 1u : 0u) << c.name;
        if (c.key_checked) {
            expect_bearer_request(checks[0], kModelsPath, kKey);
            // Only the key goes with the check; any Accept is the HTTP client's default.
            EXPECT_NE(checks[0].header("Accept"), "application/json") << c.name;
        }
    }
}

// A Z.ai key: BigModel refuses it, Z.ai answers in US dollars.
TEST(ZhipuClient, ZaiAnswersWhenBigModelRefuses) {
    struct Case {
        std::string name;
        Reply china;
    };
    for (const auto& c : {Case{"401", Reply::json(401, "{}")},
                          Case{"code 1001", Reply::json(200, R"({"code":1001,"msg":"身份验证失败","success":false})")}}) {
        Fixture f;
        f.web.on("GET", kReportPath, c.china);
        f.web_ai.on("GET", kReportPath, Reply::json(200, kReport));
        auto data = f.client->fetch_provider_data(kKey);
        ASSERT_TRUE(data.billing) << c.name;
        EXPECT_EQ(*data.billing, (BillingSnapshot{"zhipu", "2025-06-01", "2025-06-17", 1.2, "USD", std::nullopt}));
        EXPECT_EQ(named_rows(data.quotas, "zhipu"), (NamedRows{{"zhipu_is_available", 1},
                                                               {"zhipu_balance_usd", 45.5},
                                                               {"zhipu_give_usd", 5},
                                                               {"zhipu_region_ai", 1}}))
            << c.name;
        EXPECT_EQ(data.error, std::nullopt) << c.name;
        EXPECT_EQ(f.web.requests().size(), 2u) << c.name;
        for (const auto& r : f.web_ai.requests()) expect_bearer_request(r, kReportPath, kKey);
        EXPECT_EQ(f.web_ai.requests().size(), 2u) << c.name;
        EXPECT_TRUE(f.open.requests().empty() && f.open_ai.requests().empty()) << c.name;
        // The key test succeeds too.
        EXPECT_TRUE(f.client->check_credential(kKey).has_value()) << c.name;
    }

    // Z.ai's report fails on its own terms: Z.ai's model list checks the key.
    Fixture f;
    f.web.on("GET", kReportPath, Reply::json(401, "{}"));
    f.web_ai.on("GET", kReportPath, Reply::json(200, R"({"success":false,"code":500})"));
    f.open_ai.on("GET", kModelsPath, Reply::json(200, "{}"));
    expect_error(f.client->fetch_quotas(kKey), ProviderError::parse(kUnreadable), "z.ai key check");
    EXPECT_TRUE(f.open.requests().empty());
    ASSERT_EQ(f.open_ai.requests().size(), 1u);
    expect_bearer_request(f.open_ai.requests()[0], kModelsPath, kKey);
}

TEST(ZhipuClient, ProviderDataShowsTheBillingFailure) {
    Fixture f;
    f.web.on("GET", kReportPath, Reply::json(200, R"({"success":false,"msg":"账户异常"})"));
    f.open.on("GET", kModelsPath, Reply::json(200, "{}"));
    auto data = f.client->fetch_provider_data(kKey);
    EXPECT_FALSE(data.billing);
    EXPECT_TRUE(data.quotas.empty());
    EXPECT_EQ(data.error, "Parse error: 账户异常");
}

}  // namespace
}  // namespace ledgerlark::providers
