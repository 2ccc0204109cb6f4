#include "providers/codex.hpp"

#include <gtest/gtest.h>

#include "support/client_checks.hpp"

namespace ledgerlark::providers {
namespace {

using namespace test;

constexpr const char* kPath = "/backend-api/wham/usage";
constexpr const char* kExpired = "Codex OAuth token expired — reconnect ChatGPT subscription";

struct Fixture : ClientFixture<CodexProvider> {
    using ClientFixture::ClientFixture;
    void plan_login(const std::string& account = R"(, "account_id": "acct-7")") {
        tc.home.codex_auth(R"({"auth_mode": "chatgpt", "tokens": {"access_token": "at-secret")" + account + "}}");
    }
};

std::string window(const std::string& members) { return "{" + members + "}"; }
std::string reply(const std::string& primary, const std::string& secondary = "null") {
    return R"({"plan_type":"plus","rate_limit":{"primary_window":)" + primary + R"(,"secondary_window":)" + secondary + "}}";
}

}  // namespace

TEST(CodexClient, FixedTexts) {
    Fixture f;
    EXPECT_EQ(f.client.id(), "codex");
    EXPECT_EQ(f.client.display_name(), "Codex CLI");
    EXPECT_EQ(f.client.category(), "DevTools");
    EXPECT_EQ(f.client.billing_url(), f.service.base_url() + "/usage");
    EXPECT_EQ(f.client.fetch_billing("x").error().kind, ProviderError::Kind::NotConfigured);
}

TEST(CodexClient, WindowLengthsToRowNames) {
    struct Case {
        const char* length;  // the member's JSON text, or "" for none
        const char* primary_name;
        const char* secondary_name;
    } cases[] = {
        {"18000", "codex_five_hour", "codex_five_hour"},     {"21600", "codex_five_hour", "codex_five_hour"},
        {"21601", "codex_seven_day", "codex_seven_day"},     {"604800", "codex_seven_day", "codex_seven_day"},
        {"691200", "codex_seven_day", "codex_seven_day"},    {"691201", "codex_monthly", "codex_secondary"},
        {"", "codex_seven_day", "codex_seven_day"},          {"0", "codex_seven_day", "codex_seven_day"},
        {"-60", "codex_seven_day", "codex_seven_day"},       {"1", "codex_five_hour", "codex_five_hour"},
        {"null", "codex_seven_day", "codex_seven_day"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.plan_login();
        std::string len = *c.length ? std::string(R"(,"limit_window_seconds":)") + c.length : "";
        f.service.on("GET", kPath, Reply::json(200, reply(window(R"("used_percent":10)" + len), window(R"("used_percent":20)" + len))));
        auto rows = f.client.fetch_quotas("");
        ASSERT_TRUE(rows.has_value()) << c.length << ": " << provider_error_message(rows.error());
        ASSERT_EQ(rows->size(), 2u) << c.length;
        EXPECT_EQ((*rows)[0], (QuotaSnapshot{"codex", c.primary_name, 10.0, 100.0, std::nullopt})) << c.length;
        EXPECT_EQ((*rows)[1], (QuotaSnapshot{"codex", c.secondary_name, 20.0, 100.0, std::nullopt})) << c.length;
    }
}

TEST(CodexClient, RepliesToRowsOrErrors) {
    struct Case {
        std::string name;
        Reply reply;
        std::optional<std::vector<QuotaSnapshot>> rows;
        ProviderError error;
    };
    std::vector<Case> cases = {
        {"reset time", Reply::json(200, reply(window(R"("used_percent":12.5,"limit_window_seconds":18000,"reset_at":1767225600)"))),
         std::vector<QuotaSnapshot>{{"codex", "codex_five_hour", 12.5, 100.0, "2026-01-01T00:00:00+00:00"}}, {}},
        {"reset out of range", Reply::json(200, reply(window(R"("used_percent":1,"reset_at":9223372036854775807)"))),
         std::vector<QuotaSnapshot>{{"codex", "codex_seven_day", 1.0, 100.0, std::nullopt}}, {}},
        {"no used_percent on the primary",
         Reply::json(200, reply(window(R"("used_percent":null,"limit_window_seconds":18000)"),
                                window(R"("used_percent":3,"limit_window_seconds":604800)"))),
         std::vector<QuotaSnapshot>{{"codex", "codex_seven_day", 3.0, 100.0, std::nullopt}}, {}},
        {"rate_limit null", Reply::json(200, R"({"rate_limit":null})"), std::vector<QuotaSnapshot>{}, {}},
        {"empty object", Reply::json(200, "{}"), std::vector<QuotaSnapshot>{}, {}},
        {"length written 18000.0", Reply::json(200, reply(window(R"("used_percent":1,"limit_window_seconds":18000.0)"))), {},
         ProviderError::parse("")},
        {"reset beyond 64 bits", Reply::json(200, reply(window(R"("used_percent":1,"reset_at":18446744073709551616)"))), {},
         ProviderError::parse("")},
        {"bad member on the secondary",
         Reply::json(200, reply(window(R"("used_percent":1)"), window(R"("used_percent":"5")"))), {}, ProviderError::parse("")},
        {"not an object", Reply::json(200, "[]"), {}, ProviderError::parse("")},
        {"rate limited", Reply::text(429, "slow down"), {}, ProviderError::http(429, "slow down")},
    };
    // A 403 is an expired login too.
    const auto common = usual_errors(ProviderError::unauthorized(kExpired), ProviderError::unauthorized(kExpired));
    for (auto& c : common_cases(reply(window(R"("used_percent":1)")), common)) cases.push_back({c.name, c.reply, {}, c.want});
    for (const auto& c : cases) {
        Fixture f(kShortTimeout);
        f.plan_login();
        f.service.on("GET", kPath, c.reply);
        auto got = f.client.fetch_quotas("ignored-credential");
        if (c.rows) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << provider_error_message(got.error());
            EXPECT_EQ(*got, *c.rows) << c.name;
        } else {
            expect_error(got, c.error, c.name);
        }
        auto log = f.service.requests();
        ASSERT_EQ(log.size(), 1u) << c.name;
        expect_bearer_request(log[0], kPath, "at-secret");
        EXPECT_EQ(log[0].header("Accept"), "application/json");
        EXPECT_EQ(log[0].header("User-Agent"), "codex-cli");
        EXPECT_EQ(log[0].header("ChatGPT-Account-Id"), "acct-7");
    }
}

TEST(CodexClient, NoAccountHeaderWithoutAnAccount) {
    for (const char* account : {"", R"(, "account_id": "")"}) {
        Fixture f;
        f.plan_login(account);
        f.service.on("GET", kPath, Reply::json(200, "{}"));
        ASSERT_TRUE(f.client.fetch_quotas("").has_value()) << account;
        auto log = f.service.requests();
        ASSERT_EQ(log.size(), 1u) << account;
        EXPECT_FALSE(log[0].has_header("ChatGPT-Account-Id")) << account;
    }
}

// Older Codex versions wrote no auth_mode; the detection takes such a login as a
// ChatGPT sign-in, and so does the plan-usage call.
TEST(CodexClient, AnOlderLoginWithoutAuthModeReachesThePlanCall) {
    Fixture f;
    f.tc.home.codex_auth(R"({"OPENAI_API_KEY": null, "tokens": {"access_token": "at-old", "account_id": "acct-1"}})");
    f.service.on("GET", kPath, Reply::json(200, reply(window(R"("used_percent":12.5,"limit_window_seconds":18000)"))));
    auto rows = f.client.fetch_quotas("");
    ASSERT_TRUE(rows.has_value()) << provider_error_message(rows.error());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).quota_type, "codex_five_hour");
    auto log = f.service.requests();
    ASSERT_EQ(log.size(), 1u);
    expect_bearer_request(log[0], kPath, "at-old");
    EXPECT_EQ(log[0].header("ChatGPT-Account-Id"), "acct-1");
}

TEST(CodexClient, NoPlanLoginSendsNothing) {
    const std::vector<std::pair<std::string, std::string>> setups = {
        {"api key", R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-proj-1"})"},
        {"key without a mode", R"({"api_key":"sk-or-v1-2"})"},
        {"tokens and a key without a mode", R"({"OPENAI_API_KEY":"sk-proj-3","tokens":{"access_token":"at"}})"},
        {"plan without token", R"({"auth_mode":"chatgpt","tokens":{"access_token":""}})"},
        {"nothing", ""},
    };
    for (const auto& [name, auth] : setups) {
        Fixture f;
        if (!auth.empty()) f.tc.home.codex_auth(auth);
        f.service.on("GET", kPath, Reply::json(200, reply(window(R"("used_percent":1)"))));
        auto rows = f.client.fetch_quotas("sk-proj-passed-by-caller");
        ASSERT_TRUE(rows.has_value()) << name;
        EXPECT_TRUE(rows->empty()) << name;
        auto data = f.client.fetch_provider_data("sk-proj-passed-by-caller");
        EXPECT_EQ(data.error, "Provider not configured") << name;
        EXPECT_FALSE(data.billing.has_value()) << name;
        EXPECT_TRUE(f.service.requests().empty()) << name;
    }
}

}  // namespace ledgerlark::providers
