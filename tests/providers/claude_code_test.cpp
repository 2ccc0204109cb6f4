#include "machine/claude_code_home.hpp"
#include "providers/claude_code.hpp"

#include <gtest/gtest.h>

#include "support/client_checks.hpp"
#include "support/fake_home.hpp"

namespace ledgerlark::providers {
namespace {

using machine::read_claude_oauth_token;
using namespace test;

constexpr const char* kPath = "/api/oauth/usage";
constexpr const char* kToken = "sk-ant-oat01-secret";
constexpr const char* kRefused = "Invalid or expired Claude Code OAuth token — run `claude login`";
constexpr const char* kRateLimited = "OAuth usage API rate limited — try again later";

using Fixture = ClientFixture<ClaudeCodeProvider>;

QuotaSnapshot row(const char* type, double used, std::optional<std::string> resets) {
    return {"claude_code", type, used, 100.0, std::move(resets)};
}

}  // namespace

TEST(ClaudeCodeClient, FixedTexts) {
    Fixture f;
    EXPECT_EQ(f.client.id(), "claude_code");
    EXPECT_EQ(f.client.display_name(), "Claude Code");
    EXPECT_EQ(f.client.category(), "DevTools");
    EXPECT_EQ(f.client.billing_url(), f.service.base_url() + "/settings/usage");
    EXPECT_EQ(f.client.fetch_billing(kToken).error().kind, ProviderError::Kind::NotConfigured);
    EXPECT_TRUE(f.service.requests().empty());
}

TEST(ClaudeCodeClient, RepliesToRowsOrErrors) {
    struct Case {
        std::string name;
        Reply reply;
        std::optional<std::vector<QuotaSnapshot>> rows;
        ProviderError error;
    };
    std::vector<Case> cases = {
        {"both windows",
         Reply::json(200, R"({"five_hour":{"utilization":42,"resets_at":"1767225600"},)"
                          R"("seven_day":{"utilization":7.5,"resets_at":"2025-06-01T12:00:00.123456+02:00"},"extra":1})"),
         std::vector<QuotaSnapshot>{row("claude_code_five_hour", 42, "2026-01-01T00:00:00+00:00"),
                                    row("claude_code_seven_day", 7.5, "2025-06-01T10:00:00.123456+00:00")},
         {}},
        {"seven_day without utilization",
         Reply::json(200, R"({"five_hour":{"utilization":1,"resets_at":null},"seven_day":{"utilization":null}})"),
         std::vector<QuotaSnapshot>{row("claude_code_five_hour", 1, std::nullopt)}, {}},
        {"empty object", Reply::json(200, "{}"), std::vector<QuotaSnapshot>{}, {}},
        {"resets_at as a number", Reply::json(200, R"({"five_hour":{"utilization":1,"resets_at":1767225600}})"), {},
         ProviderError::parse("")},
        {"utilization as text", Reply::json(200, R"({"five_hour":{"utilization":"1"}})"), {}, ProviderError::parse("")},
        {"rate limited", Reply::text(429, "the service's own words"), {}, ProviderError::http(429, kRateLimited)},
    };
    // A 403 is a refused token too.
    const auto common = usual_errors(ProviderError::unauthorized(kRefused), ProviderError::unauthorized(kRefused));
    for (auto& c : common_cases(R"({"five_hour":{"utilization":42,"resets_at":null}})", common))
        cases.push_back({c.name, c.reply, {}, c.want});
    for (const auto& c : cases) {
        Fixture f(kShortTimeout);
        f.service.on("GET", kPath, c.reply);
        auto got = f.client.fetch_quotas(kToken);
        if (c.rows) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << provider_error_message(got.error());
            EXPECT_EQ(*got, *c.rows) << c.name;
        } else {
            expect_error(got, c.error, c.name);
        }
        auto log = f.service.requests();
        ASSERT_EQ(log.size(), 1u) << c.name;
        expect_bearer_request(log[0], kPath, kToken);
        EXPECT_EQ(log[0].header("anthropic-beta"), "oauth-2025-04-20");
        EXPECT_EQ(log[0].header("Accept"), "application/json");
    }
}

TEST(ClaudeCodeClient, WithoutATokenNothingIsSent) {
    Fixture f;
    f.service.on("GET", kPath, Reply::json(200, R"({"five_hour":{"utilization":1}})"));
    auto data = f.client.fetch_provider_data("");
    // No request with an empty bearer token: the record says "not configured",
    // which the refresh of a keyless plan expects.
    EXPECT_EQ(data.error, "Provider not configured");
    EXPECT_TRUE(data.quotas.empty());
    EXPECT_TRUE(f.service.requests().empty());
}

TEST(ClaudeCodeClient, NormalizeResetTime) {
    struct Case {
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {"1767225600", "2026-01-01T00:00:00+00:00"},
        {"+1767225600", "2026-01-01T00:00:00+00:00"},
        {"-1", "1969-12-31T23:59:59+00:00"},
        {"2025-06-01T12:00:00.123456+02:00", "2025-06-01T10:00:00.123456+00:00"},
        {"2025-06-01 12:00:00Z", "2025-06-01T12:00:00+00:00"},
        {"2025-06-01T12:00:00.5-01:30", "2025-06-01T13:30:00.500+00:00"},
        {"9223372036854775807", std::nullopt},   // a whole number out of range: the date form is not tried
        {"9223372036854775808", std::nullopt},   // beyond 64 bits, and no date either
        {"9999-12-31T23:59:59Z", std::nullopt},  // beyond what a time point holds
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1767225600", std::nullopt},
        {"soon", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_reset_time(c.in), c.out) << c.in.value_or("<none>");
}

TEST(ClaudeCodeToken, CredentialsFileCases) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> token;
    } cases[] = {
        {"token", R"({"claudeAiOauth":{"accessToken":" tok-1 ","refreshToken":"r","expiresAt":1}})", " tok-1 "},
        {"empty token", R"({"claudeAiOauth":{"accessToken":""}})", std::nullopt},
        {"no claudeAiOauth", R"({"other":{}})", std::nullopt},
        {"claudeAiOauth null", R"({"claudeAiOauth":null})", std::nullopt},
        {"no accessToken", R"({"claudeAiOauth":{"refreshToken":"r"}})", std::nullopt},
        {"accessToken a number", R"({"claudeAiOauth":{"accessToken":5}})", std::nullopt},
        {"not JSON", "{", std::nullopt},
        {"a list", "[]", std::nullopt},
        {"no file", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        test::FakeHome home;
        if (c.file) home.write(".claude/.credentials.json", *c.file);
        EXPECT_EQ(read_claude_oauth_token(home.env()), c.token) << c.name;
    }
    test::FakeHome home;
    home.write(".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"tok"}})");
    home.env().unset("HOME");
    EXPECT_EQ(read_claude_oauth_token(home.env()), std::nullopt);
}

}  // namespace ledgerlark::providers
