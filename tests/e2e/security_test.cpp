#include <gtest/gtest.h>

#include "e2e/app_harness.hpp"

using namespace ledgerlark;
using test::RunningApp;
using nlohmann::json;
using test::FakeService;
using test::Reply;

TEST(Security, RefusedRequestsRunNothing) {
    FakeService services;
    RunningApp app(services);
    const std::string body = R"({"providerId":"kimi","credential":"sk-should-never-be-stored"})";
    const std::string token = "X-Ledgerlark-Token: " + app.token();
    const std::string origin = "Origin: " + app.url();
    const std::string json_type = "Content-Type: application/json";
    const std::string other_port = "Origin: http://127.0.0.1:" + std::to_string(app.port() == 1 ? 2 : app.port() - 1);
    struct Case { const char* name; std::vector<std::string> headers; std::string body; } cases[] = {
        {"no token", {origin, json_type}, body},
        {"wrong token", {"X-Ledgerlark-Token: " + std::string(64, '0'), origin, json_type}, body},
        {"foreign host", {"Host: evil.test", token, origin, json_type}, body},
        {"foreign origin", {token, "Origin: http://evil.test", json_type}, body},
        {"another loopback page", {token, other_port, json_type}, body},
        {"text/plain", {token, origin, "Content-Type: text/plain"}, body},
        {"over the cap", {token, origin, json_type},
         R"({"providerId":"kimi","credential":")" + std::string(2 << 20, 'x') + R"("})"},
    };
    for (const auto& c : cases) {
        auto answer = app.request("POST", "/ipc/save_credential", c.headers, c.body);
        EXPECT_GE(answer.status, 400) << c.name;
        EXPECT_EQ(answer.headers.count("access-control-allow-origin"), 0u) << c.name;
    }
    EXPECT_EQ(app.request("GET", "/events", {origin}).status, 401);
    EXPECT_EQ(app.ok("has_credential", {{"providerId", "kimi"}}), false);

    auto fine = app.post("get_settings", "{}");
    EXPECT_EQ(fine.headers["cache-control"], "no-store");
    EXPECT_FALSE(fine.headers["content-security-policy"].empty());
    EXPECT_EQ(fine.headers.count("access-control-allow-origin"), 0u);
}

TEST(Security, NoAnswerEventOrLogLineCarriesAStoredCredential) {
    FakeService services;
    const std::string secret = "sk-or-v1-e2e-SECRET-4f9a2b7c1d";
    services.on("GET", "/api/v1/key", Reply::json(200, R"({"data":{"label":"x","usage":1.5,"limit":null}})"));
    services.on("GET", "/api/v1/credits", Reply::json(200, R"({"data":{"total_credits":20,"total_usage":1.5}})"));
    RunningApp app(services);
    test::EventReader events(app);
    ASSERT_EQ(app.ok("save_credential", {{"providerId", "openrouter"}, {"credential", secret}}), nullptr);

    std::string seen;
    for (const char* command : {"fetch_all_providers", "refresh_all_providers", "get_auto_detect_results",
                                "run_auto_detect_all", "debug_detect_all", "get_settings", "get_active_alerts",
                                "export_monthly_csv"})
        seen += app.post(command, "{}").body;
    for (const char* command : {"get_credential_status", "refresh_provider", "has_credential", "auto_detect_credential"})
        seen += app.post(command, json{{"providerId", "openrouter"}}.dump()).body;
    seen += app.post("test_credential", json{{"providerId", "openrouter"}, {"credential", secret}}.dump()).body;
    seen += app.post("export_history_csv", R"({"days":30})").body;
    events.wait_for("provider-data-updated");
    for (const auto& [name, data] : events.events()) seen += name + data;
    app.stop();
    seen += app.log();
    // The masked hint keeps at most the first six and last four characters.
    EXPECT_EQ(seen.find(secret), std::string::npos);
    EXPECT_EQ(seen.find("e2e-SECRET"), std::string::npos);
    // The fake service did receive it, in the authorization header only.
    bool sent = false;
    for (const auto& r : services.requests())
        for (const auto& [k, v] : r.headers)
            if (v.find(secret) != std::string::npos) sent = sent || k == "authorization" || k == "Authorization";
    EXPECT_TRUE(sent);
}
