#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "e2e/app_harness.hpp"

using namespace ledgerlark;
using test::RunningApp;
using nlohmann::json;
using test::FakeService;
using test::Reply;

namespace {

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Headless, ServerJsonWhileRunningAndGoneAfterSigterm) {
    FakeService services;
    RunningApp app(services);
    ASSERT_FALSE(app.token().empty());
    EXPECT_EQ(app.token().size(), 64u);
    EXPECT_TRUE(app.url().starts_with("http://127.0.0.1:"));
    EXPECT_EQ(mode_of(app.server_json()), 0600u);
    EXPECT_EQ(mode_of(app.data_dir()), 0700u);
    EXPECT_EQ(mode_of(app.data_dir() / "data.db"), 0600u);
    EXPECT_NE(app.log().find("Data directory: " + app.data_dir().string()), std::string::npos);
    EXPECT_EQ(app.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(app.server_json()));
}

// The data folder's lock is held while the program lives and is free once it
// has gone, however it went.
TEST(Headless, ASecondStartOnTheSameFoldersIsRefusedWhileTheFirstRuns) {
    FakeService services;
    RunningApp first(services);
    ASSERT_GT(first.pid(), 0);
    const std::string info = read_file(first.server_json());
    ASSERT_NE(first.log().find("Database schema up to date"), std::string::npos) << first.log();

    RunningApp second(services, first, {}, /*expect_start_failure=*/true);
    EXPECT_EQ(second.start_exit_status(), 1) << second.log();
    EXPECT_NE(second.log().find("Ledgerlark already runs on the data folder " + first.data_dir().string() +
                                ": process " + std::to_string(first.pid()) + ", serving on " + first.url()),
              std::string::npos)
        << second.log();
    // It ended before the database and the server: server.json is the first's.
    EXPECT_EQ(second.log().find("Database schema up to date"), std::string::npos) << second.log();
    EXPECT_EQ(read_file(first.server_json()), info);
    EXPECT_EQ(json::parse(info)["url"], first.url());
    EXPECT_EQ(first.ok("fetch_all_providers").size(), 9u);

    // Killed, it leaves its lock file and server.json behind; the next start
    // takes the folder and replaces the file.
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    EXPECT_EQ(first.stop(), -1);
    RunningApp next(services, first);
    ASSERT_FALSE(next.url().empty()) << next.log();
    EXPECT_NE(next.token(), json::parse(info)["token"]);
    EXPECT_EQ(next.ok("fetch_all_providers").size(), 9u);
    EXPECT_EQ(next.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(next.server_json()));
}

// Programs on different data folders may share a runtime folder: the later
// start's server.json stands, and the earlier program leaves it when it ends.
TEST(Headless, AProgramRemovesOnlyTheServerJsonItWrote) {
    FakeService services;
    RunningApp first(services);
    test::TempDir other_data;
    RunningApp second(services, first, {{"XDG_DATA_HOME", other_data.path().string()}});
    ASSERT_NE(second.url(), first.url());
    EXPECT_EQ(first.stop(), 0);
    ASSERT_TRUE(std::filesystem::exists(second.server_json()));
    EXPECT_EQ(json::parse(read_file(second.server_json()))["token"], second.token());
    EXPECT_EQ(second.ok("fetch_all_providers").size(), 9u);
    EXPECT_EQ(second.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(second.server_json()));
}

TEST(Headless, StartFailsNamingTheFolderThatCannotBeMade) {
    FakeService services;
    test::TempDir blocker;
    const auto file = blocker.path() / "not-a-dir";
    { std::ofstream(file) << "x"; }
    // A data directory below a regular file cannot be created: the message says
    // that, and nothing of a database it never came to.
    RunningApp app(services, {{"XDG_DATA_HOME", file.string()}}, /*expect_start_failure=*/true);
    EXPECT_NE(app.start_exit_status(), 0);
    EXPECT_NE(app.log().find("Cannot open the data folder " + (file / "com.ledgerlark.app").string() + ": Not a directory"),
              std::string::npos)
        << app.log();
    EXPECT_EQ(app.log().find("SQLite"), std::string::npos) << app.log();
    EXPECT_FALSE(std::filesystem::exists(app.server_json()));
}

TEST(Commands, EveryCommandAnswersOverHttp) {
    FakeService services;
    RunningApp app(services);

    // Provider data: nine seeded providers (codex only once configured), no cards.
    auto list = app.ok("fetch_all_providers");
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0]["provider_id"], "anthropic");
    EXPECT_EQ(list[8]["provider_id"], "zhipu");
    EXPECT_EQ(list[0]["error"], "No credential configured — open Settings to connect");
    // Records keep their fields' order on the wire.
    const auto raw = app.post("fetch_all_providers", "{}").body;
    EXPECT_TRUE(raw.starts_with(R"({"ok":[{"provider_id":"anthropic","display_name":"Anthropic","category":"AI","billing_url":)"))
        << raw.substr(0, 200);
    EXPECT_NE(raw.find(R"("credential":{"provider_id":"anthropic","app_saved":false,"auto_detected":false,"configured":false,"source":)"),
              std::string::npos);
    EXPECT_TRUE(app.ok("refresh_all_providers").is_array());
    EXPECT_EQ(app.error("refresh_provider", {{"providerId", "custom_7"}}), "Cannot refresh custom subscriptions");
    EXPECT_EQ(app.error("refresh_provider", {{"providerId", "nope"}}), "Unknown provider: nope");

    // Credentials.
    EXPECT_EQ(app.ok("has_credential", {{"providerId", "kimi"}}), false);
    EXPECT_EQ(app.ok("save_credential", {{"providerId", "kimi"}, {"credential", "sk-kimi-e2e-0123456789"}}), nullptr);
    EXPECT_EQ(app.ok("has_credential", {{"providerId", "kimi"}}), true);
    auto status = app.ok("get_credential_status", {{"providerId", "kimi"}});
    EXPECT_EQ(status["app_saved"], true);
    EXPECT_EQ(status["configured"], true);
    EXPECT_EQ(app.ok("delete_credential", {{"providerId", "kimi"}}), nullptr);
    EXPECT_EQ(app.ok("has_credential", {{"providerId", "kimi"}}), false);
    auto tested = app.post("test_credential", json{{"providerId", "anthropic"}, {"credential", "sk-ant-x"}}.dump());
    EXPECT_EQ(tested.status, 200);
    EXPECT_EQ(app.ok("auto_detect_credential", {{"providerId", "openai"}}), nullptr);
    auto summary = app.ok("run_auto_detect_all");
    EXPECT_EQ(summary["found"], 0);
    EXPECT_EQ(app.ok("get_auto_detect_results"), json::object());
    EXPECT_TRUE(app.ok("debug_detect_all").is_array());
    EXPECT_FALSE(app.error("run_cli_login", {{"action", "nonsense"}}).empty());

    // Settings.
    auto settings = app.ok("get_settings");
    EXPECT_EQ(settings["theme"], "system");
    EXPECT_EQ(app.ok("save_settings", {{"settings", {{"theme", "dark"}}}}), nullptr);
    EXPECT_EQ(app.ok("get_settings")["theme"], "dark");
    EXPECT_EQ(app.error("save_settings", {{"settings", "dark"}}), "Settings payload must be a JSON object");

    // Alerts.
    auto rules = app.ok("get_alert_rules");
    ASSERT_TRUE(rules.is_array());
    EXPECT_EQ(rules.size(), 6u);
    auto id = app.ok("upsert_alert_rule",
                     {{"rule", {{"id", 0}, {"provider_id", "deepseek"}, {"rule_type", "balance_below"},
                                {"threshold", 5.0}, {"enabled", true}}}});
    ASSERT_TRUE(id.is_number_integer());
    EXPECT_EQ(app.ok("delete_alert_rule", {{"ruleId", id}}), nullptr);
    EXPECT_EQ(app.ok("get_active_alerts"), json::array());
    EXPECT_EQ(app.ok("dismiss_alert", {{"alertId", 7}}), nullptr);

    // Fixed-cost subscriptions.
    EXPECT_EQ(app.ok("get_custom_subscriptions").size(), 10u);
    auto sub = app.ok("add_custom_subscription",
                      {{"name", "Editor"}, {"category", "DevTools"}, {"costMonthly", 10}, {"billingUrl", ""}});
    ASSERT_TRUE(sub.is_number_integer());
    EXPECT_EQ(app.ok("update_subscription_cost", {{"id", sub}, {"costMonthly", 10.5}}), nullptr);
    EXPECT_EQ(app.ok("toggle_custom_subscription", {{"id", sub}, {"enabled", true}}), nullptr);
    auto with_card = app.ok("fetch_all_providers");
    EXPECT_EQ(with_card.back()["provider_id"], "custom_" + std::to_string(sub.get<int64_t>()));
    EXPECT_EQ(with_card.back()["billing"]["cost_usd"], 10.5);
    EXPECT_EQ(app.ok("delete_custom_subscription", {{"id", sub}}), nullptr);

    // Exports.
    EXPECT_TRUE(app.ok("export_history_csv", {{"days", 30}}).get<std::string>().starts_with("Provider,Category,Date,Cost,Currency\n"));
    // No snapshot this month yet: the header alone, no TOTAL line.
    EXPECT_EQ(app.ok("export_monthly_csv").get<std::string>().find("TOTAL"), std::string::npos);
    EXPECT_TRUE(app.ok("export_monthly_csv").get<std::string>().starts_with("Provider,Category,Period Start,Period End,Cost,Currency\n"));
}

TEST(Commands, ArgumentErrorsAndUnknownNames) {
    FakeService services;
    RunningApp app(services);
    struct Case { const char* command; const char* body; const char* key; } cases[] = {
        {"has_credential", R"({"provider_id":"kimi"})", "providerId"},
        {"dismiss_alert", R"({"alertId":7.0})", "alertId"},
        {"add_custom_subscription", R"({"name":"a","category":"b","costMonthly":"7","billingUrl":""})", "costMonthly"},
        {"export_history_csv", R"({"days":-1})", "days"},
        {"export_history_csv", R"({"days":4294967296})", "days"},
        {"save_credential", R"([1,2])", "providerId"},
        {"refresh_provider", R"({"providerId":null})", "providerId"},
    };
    for (const auto& c : cases) {
        auto answer = app.post(c.command, c.body);
        auto parsed = json::parse(answer.body, nullptr, false);
        ASSERT_TRUE(parsed.contains("error")) << c.command << " " << answer.body;
        const std::string text = parsed["error"];
        EXPECT_NE(text.find(c.key), std::string::npos) << text;
        EXPECT_NE(text.find(c.command), std::string::npos) << text;
    }
    EXPECT_EQ(app.post("Fetch_All_Providers", "{}").status, 404);
    EXPECT_EQ(app.post("refreshProvider", "{}").status, 404);
}

TEST(Events, RefreshAndAlertReachTheEventStream) {
    FakeService services;
    services.on("GET", "/user/balance",
                Reply::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"3.50","granted_balance":"0","topped_up_balance":"3.50"}]})"));
    RunningApp app(services);
    test::EventReader events(app);
    ASSERT_EQ(app.ok("save_credential", {{"providerId", "deepseek"}, {"credential", "sk-deepseek-e2e-001"}}), nullptr);
    auto rule = app.ok("upsert_alert_rule",
                       {{"rule", {{"id", 0}, {"provider_id", "deepseek"}, {"rule_type", "balance_below"},
                                  {"threshold", 10.0}, {"enabled", true}}}});
    ASSERT_TRUE(rule.is_number_integer());
    auto list = app.ok("refresh_all_providers");
    ASSERT_TRUE(events.wait_for("provider-data-updated"));
    ASSERT_TRUE(events.wait_for("alert-fired"));
    // The alert comes before the cycle's closing event.
    auto seen = events.events();
    size_t alert = seen.size(), updated = seen.size();
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].first == "alert-fired" && alert == seen.size()) alert = i;
        if (seen[i].first == "provider-data-updated") updated = i;
    }
    EXPECT_LT(alert, updated);
    auto alerts = app.ok("get_active_alerts");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["provider_id"], "deepseek");
}
