#include "commands/credentials.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/credentials_commands.hpp"
#include "db/credentials.hpp"
#include "db/init.hpp"
#include "platform/core/log.hpp"
#include "platform/events/recording_sink.hpp"
#include "platform/secret/memory_store.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::commands {
namespace {

using Value = CommandResult::value_type;

using auto_detect::DetectedCredentials;

const std::string kKimiKey = "sk-kimi-0123456789abcdefghijklmnopqrstuv";  // 40 characters
const std::string kAnthropicKey = "sk-ant-api03-abcdefghijklmnopqrstuvwxyz";

// A data directory, a fake HOME, an in-memory secret store, a fake service the
// clients point at and the command table with a handle of fakes.
struct Fixture {
    test::FakeService service;
    test::TestContext tc = test::make_test_context(service);
    test::TempDir data;
    std::shared_ptr<platform::secret::MemorySecretStore> secrets =
        std::make_shared<platform::secret::MemorySecretStore>();
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<platform::events::RecordingSink> events = std::make_shared<platform::events::RecordingSink>();
    std::shared_ptr<platform::runtime::Runtime> runtime = std::make_shared<platform::runtime::Runtime>();
    state::AppHandle app{events, std::make_shared<platform::notify::RecordingNotifier>(), runtime, tc.env, tc.clock,
                         tc.home.path()};
    std::vector<CommandSpec> table = credential_commands();

    Fixture() {
        tc.env->set("HOME", tc.home.path().string());
        auto pool = db::init_database(data.path());
        if (!pool) throw std::runtime_error(pool.error().message);
        state = std::make_shared<state::AppState>(std::move(*pool), providers::build_provider_registry(tc.context),
                                                  secrets);
    }

    CommandResult call(std::string_view name, const nlohmann::json& args) {
        for (const auto& spec : table) {
            if (spec.name != name) continue;
            return run_command(spec, args, state, app);
        }
        ADD_FAILURE() << "no command " << name;
        return std::unexpected(std::string("no command"));
    }
    Value ok(std::string_view name, const nlohmann::json& args) {
        auto r = call(name, args);
        EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
        return r ? *r : Value("<failed>");
    }
};

TEST(CredentialCommands, SaveHasStatusAndDeleteThroughTheStore) {
    Fixture f;
    EXPECT_EQ(f.ok("has_credential", {{"providerId", "deepseek"}}), false);

    EXPECT_EQ(f.ok("save_credential", {{"providerId", "deepseek"}, {"credential", "sk-deepseek-0123456789"}}),
              nullptr);
    auto status = f.ok("get_credential_status", {{"providerId", "deepseek"}});
    EXPECT_EQ(status["app_saved"], true);
    EXPECT_EQ(status["configured"], true);
    EXPECT_EQ(status["source"], "应用内已保存");
    EXPECT_EQ(status["masked_hint"], "sk-dee…6789");
    EXPECT_EQ(status.dump().find("sk-deepseek-0123456789"), std::string::npos);

    // Each removal tells the windows to read their cards again.
    const auto before = f.events->count("provider-data-updated");
    EXPECT_EQ(f.ok("delete_credential", {{"providerId", "deepseek"}}), nullptr);
    EXPECT_EQ(f.events->count("provider-data-updated"), before + 1);
    EXPECT_EQ(f.ok("delete_credential", {{"providerId", "deepseek"}}), nullptr);  // nothing left: still fine
    EXPECT_EQ(f.ok("has_credential", {{"providerId", "deepseek"}}), false);
    EXPECT_FALSE(f.secrets->peek("deepseek"));

    // A key found on the machine makes has_credential true without anything stored.
    f.tc.env->set("MOONSHOT_API_KEY", kKimiKey);
    EXPECT_EQ(f.ok("has_credential", {{"providerId", "kimi"}}), true);
    EXPECT_FALSE(db::credential_exists(f.state->db, "kimi"));
}

TEST(CredentialCommands, AFoundKeyThatCouldNotBeSavedShowsWhyUntilTheUserSavesOne) {
    Fixture f;
    f.tc.env->set("DEEPSEEK_API_KEY", "sk-deepseek-found-0123456789");
    f.state->found_keys.saving("deepseek", "sk-deepseek-found-0123456789");
    f.state->found_keys.saved("deepseek", "Secret Service (org.freedesktop.secrets) store failed: no bus");
    auto status = f.ok("get_credential_status", {{"providerId", "deepseek"}});
    EXPECT_EQ(status["app_saved"], false);
    EXPECT_EQ(status["auto_detected"], true);
    EXPECT_EQ(status["save_error"], "Secret Service (org.freedesktop.secrets) store failed: no bus");
    EXPECT_EQ(std::prev(status.end()).key(), "save_error");
    EXPECT_TRUE(f.ok("get_credential_status", {{"providerId", "kimi"}})["save_error"].is_null());

    // The user's own key is saved and comes first; the old failure is no longer shown.
    EXPECT_EQ(f.ok("save_credential", {{"providerId", "deepseek"}, {"credential", "sk-typed-by-user"}}), nullptr);
    status = f.ok("get_credential_status", {{"providerId", "deepseek"}});
    EXPECT_EQ(status["app_saved"], true);
    EXPECT_TRUE(status["save_error"].is_null());
    EXPECT_EQ(f.state->found_keys.key_in_use("deepseek"), std::nullopt);
    // A failed save changes nothing the refreshes use.
    f.secrets->fail_with("refused");
    const auto updates = f.events->count("provider-data-updated");
    auto refused = f.call("delete_credential", {{"providerId", "deepseek"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "refused");
    EXPECT_EQ(f.events->count("provider-data-updated"), updates);  // nothing changed
    f.secrets->fail_with(std::nullopt);
    EXPECT_EQ(f.secrets->peek("deepseek"), "sk-typed-by-user");
    EXPECT_EQ(f.ok("get_credential_status", {{"providerId", "deepseek"}})["app_saved"], true);
}

TEST(CredentialCommands, ArgumentsAndStoreFailures) {
    Fixture f;
    // providerId is read first; nothing is stored when it is missing.
    auto missing = f.call("save_credential", Value::object());
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("providerId"), std::string::npos);
    auto no_credential = f.call("save_credential", {{"providerId", "kimi"}});
    ASSERT_FALSE(no_credential.has_value());
    EXPECT_NE(no_credential.error().find("credential"), std::string::npos);
    EXPECT_EQ(f.secrets->size(), 0u);

    f.secrets->fail_with("Secret Service unavailable");
    auto failed = f.call("save_credential", {{"providerId", "kimi"}, {"credential", "sk-x"}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("Secret Service unavailable"), std::string::npos) << failed.error();
    EXPECT_FALSE(db::credential_exists(f.state->db, "kimi"));
}

TEST(CredentialCommands, TestCredentialAnswersFailuresAsValues) {
    Fixture f;
    f.service.on("GET", "/api/v1/key", test::Reply::json(401, R"({"error":"bad key"})"));
    EXPECT_EQ(f.ok("test_credential", {{"providerId", "openrouter"}, {"credential", "sk-or-wrong"}}),
              "Unauthorized: Invalid OpenRouter API key");
    f.service.on("GET", "/api/v1/key", test::Reply::json(200, R"({"data":{"usage_monthly":4.5}})"));
    EXPECT_EQ(f.ok("test_credential", {{"providerId", "openrouter"}, {"credential", "sk-or-good"}}), nullptr);
    auto requests = f.service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer sk-or-good");

    EXPECT_EQ(f.ok("test_credential", {{"providerId", "custom_7"}, {"credential", "x"}}), "Unknown provider: custom_7");
    EXPECT_EQ(f.service.requests().size(), 2u);
    // Nothing is stored by a test.
    EXPECT_EQ(f.secrets->size(), 0u);
}

TEST(CredentialCommands, ClientsWithoutABillingCallTestTheKeyWithTheirOwnCall) {
    struct Case {
        const char* provider;
        const char* method;
        const char* path;
        test::Reply good;
        test::Reply bad;
        const char* refused;
    };
    const Case cases[] = {
        {"deepseek", "GET", "/user/balance",
         test::Reply::json(200, R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"1",)"
                                R"("granted_balance":"0","topped_up_balance":"1"}]})"),
         test::Reply::json(401, "{}"), "Unauthorized: Invalid DeepSeek API key"},
        {"kimi", "GET", "/v1/users/me/balance",
         test::Reply::json(200, R"({"code":0,"status":true,"data":{"available_balance":1,"voucher_balance":0,)"
                                R"("cash_balance":1}})"),
         test::Reply::json(401, "{}"), "Unauthorized: Invalid Kimi API key"},
        {"claude_code", "GET", "/api/oauth/usage", test::Reply::json(200, "{}"), test::Reply::json(401, "{}"),
         "Unauthorized: Invalid or expired Claude Code OAuth token — run `claude login`"},
        {"cursor", "POST", "/aiserver.v1.DashboardService/GetCurrentPeriodUsage", test::Reply::json(200, "{}"),
         test::Reply::text(500, "boom"), "HTTP 500: boom"},
        {"opencode", "GET", "/zen/v1/models", test::Reply::json(200, R"({"data":[]})"), test::Reply::json(401, "{}"),
         "Unauthorized: Invalid OpenCode Zen API key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        Fixture f;
        f.service.on(c.method, c.path, c.good);
        EXPECT_EQ(f.ok("test_credential", {{"providerId", c.provider}, {"credential", "typed-key"}}), nullptr);
        auto sent = f.service.requests();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front().path, c.path);
        EXPECT_NE(sent.front().header("Authorization").value_or("").find("typed-key"), std::string::npos);
        f.service.on(c.method, c.path, c.bad);
        EXPECT_EQ(f.ok("test_credential", {{"providerId", c.provider}, {"credential", "typed-key"}}), c.refused);
        // An empty key is not sent at all.
        f.service.clear_requests();
        EXPECT_EQ(f.ok("test_credential", {{"providerId", c.provider}, {"credential", ""}}), "Provider not configured");
        EXPECT_TRUE(f.service.requests().empty());
        EXPECT_EQ(f.secrets->size(), 0u);
    }
}

TEST(CredentialCommands, KeysThatCanNeverWorkAreRefusedAndNothingStored) {
    Fixture f;
    struct Case {
        const char* provider;
        std::string key;
        std::string error;
    } cases[] = {
        {"deepseek", "", std::string(kCredentialBlank)},
        {"deepseek", "   ", std::string(kCredentialBlank)},
        {"deepseek", "\u3000\u00a0 ", std::string(kCredentialBlank)},  // ideographic and no-break spaces
        {"deepseek", "sk-line\r\n", std::string(kCredentialControlCharacters)},
        {"deepseek", "sk-\tkey", std::string(kCredentialControlCharacters)},
        {"deepseek", std::string("sk-\0nul", 7), std::string(kCredentialControlCharacters)},
        {"deepseek", "sk-\x7f", std::string(kCredentialControlCharacters)},
        {"deepseek", "sk-\xc2\x9b", std::string(kCredentialControlCharacters)},
        {"deepseek", std::string(kMaxCredentialBytes + 1, 'k'), std::string(kCredentialTooLong)},
        {"../../etc", "sk-good", "Unknown provider: ../../etc"},
        {"custom_1", "sk-good", "Unknown provider: custom_1"},
    };
    for (const auto& c : cases) {
        auto r = f.call("save_credential", {{"providerId", c.provider}, {"credential", c.key}});
        ASSERT_FALSE(r.has_value()) << c.provider;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(f.secrets->size(), 0u);
    EXPECT_FALSE(db::credential_exists(f.state->db, "deepseek"));
    EXPECT_EQ(f.ok("has_credential", {{"providerId", "deepseek"}}), false);
    // The longest key that fits and non-ASCII text are stored.
    EXPECT_EQ(f.ok("save_credential", {{"providerId", "deepseek"}, {"credential", std::string(kMaxCredentialBytes, 'k')}}),
              nullptr);
    EXPECT_EQ(f.ok("save_credential", {{"providerId", "kimi"}, {"credential", "sk-ключ-密钥"}}), nullptr);
    EXPECT_EQ(f.secrets->size(), 2u);
}

TEST(CredentialCommands, AutoDetectCredentialMasksAndLogs) {
    Fixture f;
    auto capture = log::install_capture();
    f.tc.env->set("MOONSHOT_API_KEY", kKimiKey);
    EXPECT_EQ(f.ok("auto_detect_credential", {{"providerId", "kimi"}}), "sk-kim…stuv");
    f.tc.env->set("MOONSHOT_API_KEY", "short-key");
    EXPECT_EQ(f.ok("auto_detect_credential", {{"providerId", "kimi"}}), "••••••••");
    f.tc.env->unset("MOONSHOT_API_KEY");
    EXPECT_EQ(f.ok("auto_detect_credential", {{"providerId", "kimi"}}), nullptr);
    EXPECT_EQ(f.ok("auto_detect_credential", {{"providerId", "custom_7"}}), nullptr);

    const auto text = capture.text();
    EXPECT_NE(text.find("auto_detect_credential(kimi) -> found=true"), std::string::npos);
    EXPECT_NE(text.find("auto_detect_credential(kimi) -> found=false"), std::string::npos);
    EXPECT_EQ(text.find(kKimiKey), std::string::npos);
    EXPECT_EQ(text.find("short-key"), std::string::npos);
    EXPECT_EQ(f.state->auto_detect_results.copy().size(), 0u);
    EXPECT_EQ(f.secrets->size(), 0u);

    // A search task that fails answers the runtime's text.
    auto failed = auto_detect_credential(
        f.runtime->spawn_blocking([]() -> std::optional<std::string> { throw std::runtime_error("disk gone"); }),
        "kimi");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "task raised an exception: disk gone");
}

TEST(RunAutoDetectAll, StoresEveryFindReplacesTheResultAndEmits) {
    Fixture f;
    auto capture = log::install_capture();
    ASSERT_TRUE(db::store_credential(f.state->db, *f.secrets, "anthropic", "typed-by-user"));
    f.state->auto_detect_results.replace({{"zhipu", "old find"}});

    std::vector<DetectedCredentials> emitted;
    auto summary = run_auto_detect_all(
        f.runtime->spawn_blocking(
            [] { return auto_detect::Finds(DetectedCredentials{{"anthropic", kAnthropicKey}, {"codex", "sk-cx"}}); }),
        f.state->found_keys.search_begins(), *f.state, [&](const DetectedCredentials& finds) { emitted.push_back(finds); });
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->found, 2u);
    EXPECT_EQ(summary->total, 10u);
    std::vector<std::string> ids = summary->provider_ids;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"anthropic", "codex"}));
    EXPECT_EQ(f.secrets->peek("anthropic"), kAnthropicKey);  // a find overwrites what the user typed
    EXPECT_EQ(f.secrets->peek("codex"), "sk-cx");
    EXPECT_EQ(f.state->auto_detect_results.copy(),
              (state::DetectedCredentials{{"anthropic", kAnthropicKey}, {"codex", "sk-cx"}}));
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].size(), 2u);
    const auto text = capture.text();
    EXPECT_NE(text.find("auto-detect: saved credential for anthropic"), std::string::npos);
    EXPECT_NE(text.find("auto-detect: saved credential for codex"), std::string::npos);
    EXPECT_EQ(text.find(kAnthropicKey), std::string::npos);

    auto json = providers::Json(*summary);
    EXPECT_EQ(json.begin().key(), "found");
    EXPECT_EQ(json.dump().find(kAnthropicKey), std::string::npos);

    // A store failure answers its text at once: no event, the new result stays.
    f.secrets->fail_with("Secret Service unavailable");
    emitted.clear();
    auto failed = run_auto_detect_all(
        f.runtime->spawn_blocking([] { return auto_detect::Finds(DetectedCredentials{{"kimi", "k"}}); }),
        f.state->found_keys.search_begins(), *f.state, [&](const DetectedCredentials& finds) { emitted.push_back(finds); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("Secret Service unavailable"), std::string::npos);
    EXPECT_TRUE(emitted.empty());
    EXPECT_EQ(f.state->auto_detect_results.copy(), (state::DetectedCredentials{{"kimi", "k"}}));

    // A failed search changes nothing.
    f.secrets->fail_with(std::nullopt);
    auto crashed = run_auto_detect_all(
        f.runtime->spawn_blocking([]() -> auto_detect::Finds { throw std::runtime_error("boom"); }),
        f.state->found_keys.search_begins(), *f.state,
        [&](const DetectedCredentials& finds) { emitted.push_back(finds); });
    ASSERT_FALSE(crashed.has_value());
    EXPECT_EQ(crashed.error(), "task raised an exception: boom");
    EXPECT_EQ(f.state->auto_detect_results.copy().size(), 1u);
    EXPECT_TRUE(emitted.empty());
}

TEST(RunAutoDetectAll, CommandSearchesTheMachineAndSendsThePresenceMap) {
    Fixture f;
    // Nothing on the machine: found 0, the old result emptied, the event empty.
    f.state->auto_detect_results.replace({{"kimi", "old"}});
    auto none = f.ok("run_auto_detect_all", Value::object());
    EXPECT_EQ(none, (Value{{"found", 0}, {"total", 10}, {"provider_ids", Value::array()}}));
    EXPECT_TRUE(f.state->auto_detect_results.copy().empty());
    ASSERT_EQ(f.events->count("auto-detect-results"), 1u);
    EXPECT_EQ(f.events->events().back().payload, Value::object());
    EXPECT_EQ(f.secrets->size(), 0u);

    // A key removed by the user but still on the machine is stored again.
    f.tc.env->set("ANTHROPIC_API_KEY", kAnthropicKey);
    ASSERT_TRUE(db::store_credential(f.state->db, *f.secrets, "anthropic", kAnthropicKey));
    EXPECT_EQ(f.ok("delete_credential", {{"providerId", "anthropic"}}), nullptr);
    auto one = f.ok("run_auto_detect_all", Value::object());
    EXPECT_EQ(one["found"], 1);
    EXPECT_EQ(one["provider_ids"], Value::array({"anthropic"}));
    EXPECT_EQ(f.secrets->peek("anthropic"), kAnthropicKey);
    EXPECT_EQ(f.events->events().back().payload, (Value{{"anthropic", true}}));
    EXPECT_EQ(f.events->events().back().payload.dump().find(kAnthropicKey), std::string::npos);

    // A failing event sink does not fail the command.
    f.events->fail_with("no pages");
    EXPECT_EQ(f.ok("run_auto_detect_all", Value::object())["found"], 1);
}

}  // namespace
}  // namespace ledgerlark::commands
