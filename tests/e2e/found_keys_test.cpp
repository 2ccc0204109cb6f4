// Keys found on the machine are used from the first refresh on, whether or not
// the Secret Service takes them: with none on the bus, and with one that never
// answers (as behind a keyring prompt nobody sees).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "e2e/app_harness.hpp"
#include "e2e/silent_secret_service.hpp"

using namespace ledgerlark;
using nlohmann::json;
using test::FakeService;
using test::Reply;
using test::RunningApp;

namespace {

using Clock = std::chrono::steady_clock;
// Under the 25-s timeout of a D-Bus call that a save held back by a silent
// Secret Service would wait for, with room for a sanitized start on a loaded
// machine.
constexpr auto kFirstRefreshLimit = std::chrono::seconds(20);
constexpr const char* kDeepseekKey = "sk-deepseek-found-in-env-0001";

// A DeepSeek key in the environment and a Claude Code login file.
struct FoundKeysRig {
    FakeService services;
    test::TempDir claude;

    FoundKeysRig() {
        services.on("GET", "/user/balance",
                    Reply::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",)"
                                     R"("total_balance":"3.50","granted_balance":"0","topped_up_balance":"3.50"}]})"));
        services.on("GET", "/api/oauth/usage", Reply::json(200, R"({"five_hour":{"utilization":42,"resets_at":null}})"));
        std::ofstream(claude.path() / ".credentials.json")
            << R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-found-login-file"}})";
    }
    std::map<std::string, std::string> env(const std::string& bus) const {
        return {{"DEEPSEEK_API_KEY", kDeepseekKey},
                {"CLAUDE_CONFIG_DIR", claude.path().string()},
                {"DBUS_SESSION_BUS_ADDRESS", bus}};
    }
};

json card(const json& list, const std::string& id) {
    for (const auto& c : list)
        if (c["provider_id"] == id) return c;
    return nullptr;
}

bool has_figures(const json& c) {
    return c.is_object() && (!c["billing"].is_null() || !c["quotas"].empty());
}

// Polls the stored cards until both providers have figures or the limit since
// `started` has passed; the cards as last read.
json wait_for_first_refresh(RunningApp& app, Clock::time_point started) {
    json list;
    while (Clock::now() - started < kFirstRefreshLimit) {
        list = app.ok("fetch_all_providers");
        if (has_figures(card(list, "deepseek")) && has_figures(card(list, "claude_code"))) return list;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return list;
}

void expect_refreshed(const json& list) {
    const auto deepseek = card(list, "deepseek");
    ASSERT_TRUE(has_figures(deepseek)) << list.dump(2);
    EXPECT_TRUE(deepseek["error"].is_null()) << deepseek.dump(2);
    ASSERT_TRUE(has_figures(card(list, "claude_code"))) << list.dump(2);
}

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(FoundKeys, WithNoSecretServiceTheFirstRefreshUsesThemAndTheFailedSaveIsShown) {
    FoundKeysRig rig;
    const auto started = Clock::now();
    RunningApp app(rig.services, rig.env("unix:path=/nonexistent/ledgerlark-test-bus"));
    expect_refreshed(wait_for_first_refresh(app, started));

    auto status = app.ok("get_credential_status", {{"providerId", "deepseek"}});
    EXPECT_EQ(status["app_saved"], false);
    EXPECT_EQ(status["auto_detected"], true);
    EXPECT_EQ(status["configured"], true);
    ASSERT_TRUE(status["save_error"].is_string()) << status.dump();
    EXPECT_NE(status["save_error"].get<std::string>().find("Secret Service"), std::string::npos);

    // A refresh of its own still fetches with the found key, and the failure
    // is not logged again.
    auto refreshed = app.ok("refresh_provider", {{"providerId", "deepseek"}});
    EXPECT_TRUE(refreshed["error"].is_null()) << refreshed.dump();
    EXPECT_TRUE(has_figures(refreshed)) << refreshed.dump();
    const std::string log = app.log();
    EXPECT_EQ(occurrences(log, "Failed to auto-save detected credential for deepseek"), 1u) << log;
    EXPECT_EQ(log.find("No credential for deepseek"), std::string::npos) << log;
    EXPECT_EQ(log.find(kDeepseekKey), std::string::npos);
}

TEST(FoundKeys, ASecretServiceThatNeverAnswersHoldsNoRefreshBack) {
    FoundKeysRig rig;
    test::SilentSecretService silent;
    const auto started = Clock::now();
    RunningApp app(rig.services, rig.env(silent.address()));
    expect_refreshed(wait_for_first_refresh(app, started));
    // The save is still waiting: nothing saved, no error yet.
    auto status = app.ok("get_credential_status", {{"providerId", "deepseek"}});
    EXPECT_EQ(status["app_saved"], false);
    EXPECT_EQ(status["auto_detected"], true);
    EXPECT_TRUE(status["save_error"].is_null()) << status.dump();
}

}  // namespace
