// Each provider's status in each state, on a fake machine with a real database
// file and the in-memory secret store.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "auto_detect/credential_search.hpp"
#include "support/fake_home.hpp"
#include "credential_status/credential_status.hpp"
#include "credential_status/mask_secret.hpp"
#include "db/credentials.hpp"
#include "support/db_helpers.hpp"
#include "platform/secret/memory_store.hpp"

using namespace ledgerlark;
using credential_status::build_credential_status;
using credential_status::mask_secret;
using providers::CredentialStatus;
using test::FakeHome;
using Text = std::optional<std::string>;

namespace {

struct Want {
    bool saved = false, detected = false, configured = false;
    Text source, auth, detail, hint;
};

struct Case {
    const char* what;
    const char* provider;
    std::function<void(FakeHome&)> setup;
    Text stored;  // stored in the application
    Want want;
};

constexpr const char* kStored = "stored-credential-0001";
constexpr const char* kFound = "machine-credential-0002";

void run_cases(const std::vector<Case>& cases) {
    // One database for the table (opening one is the slow part); each case
    // removes what it stored.
    test::TempDir tmp;
    auto pool = test::fresh(tmp.path());
    platform::secret::MemorySecretStore secrets;
    for (const auto& c : cases) {
        FakeHome m;
        if (c.setup) c.setup(m);
        if (c.stored) {
            ASSERT_TRUE(db::store_credential(pool, secrets, c.provider, *c.stored).has_value());
        }

        const CredentialStatus want{c.provider,  c.want.saved, c.want.detected, c.want.configured,
                                    c.want.source, c.want.auth,  c.want.detail,   c.want.hint};
        EXPECT_EQ(build_credential_status(pool, secrets, c.provider, m.env(), m.path()), want)
            << c.provider << ": " << c.what;
        ASSERT_TRUE(db::remove_credential(pool, secrets, c.provider).has_value());
    }
}

auto vars(std::vector<std::pair<std::string, std::string>> list) {
    return [list](FakeHome& m) {
        for (const auto& [k, v] : list) m.env().set(k, v);
    };
}
auto file(std::string rel, std::string text) {
    return [rel, text](FakeHome& m) { m.write(rel, text); };
}

const Text kMaskStored = mask_secret(kStored);
const Text kMaskFound = mask_secret(kFound);

}  // namespace

TEST(CredentialStatus, GenericProviders) {
    run_cases({
        {"nothing anywhere", "openai", nullptr, std::nullopt, {}},
        {"stored only", "deepseek", nullptr, kStored, {true, false, true, "应用内已保存", {}, {}, kMaskStored}},
        {"stored and found: the stored mask", "openai", vars({{"OPENAI_API_KEY", "sk-proj-machine-key-1"}}), kStored,
         {true, false, true, "应用内已保存", {}, {}, kMaskStored}},
        {"key in a start-up file", "kimi", file(".bashrc", std::string("export KIMI_API_KEY=") + kFound + "\n"),
         std::nullopt, {false, true, true, "自动检测 · MOONSHOT_API_KEY", {}, {}, kMaskFound}},
        {"base-address pairing, same label", "kimi",
         vars({{"ANTHROPIC_BASE_URL", "https://api.moonshot.cn/anthropic"}, {"ANTHROPIC_AUTH_TOKEN", kFound}}),
         std::nullopt, {false, true, true, "自动检测 · MOONSHOT_API_KEY", {}, {}, kMaskFound}},
        {"anthropic label", "anthropic", file(".anthropic/api_key", "sk-ant-api03-machine"), std::nullopt,
         {false, true, true, "自动检测 · 环境变量 / 本地配置", {}, {}, mask_secret("sk-ant-api03-machine")}},
        {"zhipu label", "zhipu", vars({{"GLM_API_KEY", kFound}}), std::nullopt,
         {false, true, true, "自动检测 · ZHIPUAI_API_KEY", {}, {}, kMaskFound}},
        {"openrouter label", "openrouter", vars({{"OPENROUTER_API_KEY", kFound}}), std::nullopt,
         {false, true, true, "自动检测 · OPENROUTER_API_KEY", {}, {}, kMaskFound}},
        {"deepseek label", "deepseek", vars({{"DEEPSEEK_API", kFound}}), std::nullopt,
         {false, true, true, "自动检测 · DEEPSEEK_API_KEY", {}, {}, kMaskFound}},
        {"openai label", "openai", file(".config/openai/api_key", kFound), std::nullopt,
         {false, true, true, "自动检测 · OPENAI_API_KEY", {}, {}, kMaskFound}},
        {"unknown id stored", "mistral", nullptr, kStored, {true, false, true, "应用内已保存", {}, {}, kMaskStored}},
        {"unknown id", "mistral", vars({{"OPENAI_API_KEY", "sk-proj-x"}}), std::nullopt, {}},
    });
}

TEST(CredentialStatus, Cursor) {
    auto token = [](FakeHome& m) { m.cursor_token(kFound); };
    run_cases({
        {"stored and found: the find's mask", "cursor", token, kStored,
         {true, false, true, "应用内 Session Token", "session", {}, kMaskFound}},
        {"stored only", "cursor", nullptr, kStored, {true, false, true, "应用内 Session Token", "session", {}, kMaskStored}},
        {"found only", "cursor", token, std::nullopt, {false, true, true, "本地 CLI", "session", {}, kMaskFound}},
        {"nothing", "cursor", nullptr, std::nullopt, {}},
    });
}

TEST(CredentialStatus, Codex) {
    auto plan = [](FakeHome& m) { m.codex_plan(R"({"chatgpt_plan_type":"plus"})"); };
    auto key = [](FakeHome& m) { m.codex_api_key("sk-proj-codex-key-01"); };
    const Text key_mask = mask_secret("sk-proj-codex-key-01");
    run_cases({
        {"nothing", "codex", nullptr, std::nullopt, {}},
        {"stored, no set-up", "codex", nullptr, kStored, {true, false, true, "应用内 API Key", "apikey_openai", {}, kMaskStored}},
        {"plan", "codex", plan, std::nullopt, {false, true, true, "本地 CLI · 套餐订阅", "chatgpt", "plus", "套餐订阅 · plus"}},
        {"plan, stored too", "codex", plan, kStored, {true, false, true, "本地 CLI · 套餐订阅", "chatgpt", "plus", "套餐订阅 · plus"}},
        {"plan without a plan type", "codex", [](FakeHome& m) { m.codex_plan(""); }, std::nullopt,
         {false, true, true, "本地 CLI · 套餐订阅", "chatgpt", {}, "套餐订阅"}},
        {"OpenAI key", "codex", key, std::nullopt, {false, true, true, "本地 CLI · API Key", "apikey_openai", {}, key_mask}},
        {"OpenAI key, stored too", "codex", key, kStored, {true, false, true, "应用内 API Key", "apikey_openai", {}, key_mask}},
        {"OpenRouter key", "codex", [](FakeHome& m) { m.codex_api_key("sk-or-v1-codex-key"); }, std::nullopt,
         {false, true, true, "本地 CLI · API Key", "apikey_openrouter", {}, mask_secret("sk-or-v1-codex-key")}},
        {"other key", "codex", [](FakeHome& m) { m.codex_api_key("custom-codex-key"); }, std::nullopt,
         {false, true, true, "本地 CLI · API Key", "apikey_other", {}, mask_secret("custom-codex-key")}},
        {"logs only", "codex", [](FakeHome& m) { m.codex_sessions(); }, std::nullopt,
         {false, true, true, "本地 CLI · 本地日志", "local_only", {}, {}}},
        {"logs only, stored", "codex", [](FakeHome& m) { m.codex_sessions(); }, kStored,
         {true, false, true, "本地 CLI · 本地日志", "local_only", {}, kMaskStored}},
    });
}

TEST(CredentialStatus, OpenCode) {
    auto auth = file(".local/share/opencode/auth.json", std::string(R"({"opencode": {"key": ")") + kFound + "\"}}");
    auto db = file(".local/share/opencode/opencode.db", "");
    run_cases({
        {"stored and found: the find's mask", "opencode", auth, kStored,
         {true, false, true, "应用内 API Key", "apikey", {}, kMaskFound}},
        {"stored only", "opencode", db, kStored, {true, false, true, "应用内 API Key", "apikey", {}, kMaskStored}},
        {"found", "opencode", auth, std::nullopt, {false, true, true, "本地 CLI · API Key", "apikey", {}, kMaskFound}},
        {"local database only", "opencode", db, std::nullopt, {false, false, true, "本地 CLI · 本地日志", "local", {}, {}}},
        {"nothing", "opencode", nullptr, std::nullopt, {}},
    });
}

TEST(CredentialStatus, ClaudeCode) {
    auto token = [](FakeHome& m) { m.claude_token(kFound); };
    auto logs = file(".claude/1f2e.jsonl", "{}\n");
    run_cases({
        {"token", "claude_code", token, std::nullopt, {false, true, true, "本地 CLI · 套餐订阅", "oauth", {}, kMaskFound}},
        {"token, stored too", "claude_code", token, kStored, {true, false, true, "本地 CLI · 套餐订阅", "oauth", {}, kMaskFound}},
        {"logs", "claude_code", logs, std::nullopt, {false, true, true, "本地 CLI · 本地日志", "local", {}, "本地日志"}},
        {"logs, stored", "claude_code", logs, kStored, {true, false, true, "应用内 Token", "local", {}, "本地日志"}},
        {"logs in a project", "claude_code", file(".claude/projects/-home-dev-app/4c1d.jsonl", "{}\n"), std::nullopt,
         {false, true, true, "本地 CLI · 本地日志", "local", {}, "本地日志"}},
        {"logs in a project of the XDG folder", "claude_code", file(".config/claude/projects/p/agents/s.jsonl", "{}\n"),
         std::nullopt, {false, true, true, "本地 CLI · 本地日志", "local", {}, "本地日志"}},
        {"logs only in another subfolder", "claude_code", file(".claude/todos/s.jsonl", "{}\n"), std::nullopt, {}},
        {"stored only", "claude_code", nullptr, kStored, {true, false, true, "应用内 Token", "oauth", {}, kMaskStored}},
        {"nothing", "claude_code", nullptr, std::nullopt, {}},
    });
}

TEST(CredentialStatus, MarkerRowWithoutSecretFallsBackToTheFind) {
    FakeHome m;
    test::TempDir tmp;
    auto pool = test::fresh(tmp.path());
    platform::secret::MemorySecretStore secrets;
    ASSERT_TRUE(db::store_credential(pool, secrets, "deepseek", kStored).has_value());
    secrets.erase("deepseek");  // the item was removed outside the application

    auto st = build_credential_status(pool, secrets, "deepseek", m.env(), m.path());
    EXPECT_TRUE(st.app_saved && st.configured);
    EXPECT_EQ(st.masked_hint, std::nullopt);

    m.env().set("DEEPSEEK_API_KEY", kFound);
    st = build_credential_status(pool, secrets, "deepseek", m.env(), m.path());
    EXPECT_EQ(st.source, "应用内已保存");
    EXPECT_EQ(st.masked_hint, kMaskFound);

    secrets.fail_with("Secret Service not available");  // counts as nothing stored
    st = build_credential_status(pool, secrets, "deepseek", m.env(), m.path());
    EXPECT_EQ(st.masked_hint, kMaskFound);
}

namespace {

// An environment that counts the lookups of one variable.
class CountingEnvironment final : public platform::Environment {
public:
    CountingEnvironment(const platform::Environment& inner, std::string watched)
        : inner_(inner), watched_(std::move(watched)) {}
    std::optional<std::string> get(std::string_view name) const override {
        if (name == watched_) ++count;
        return inner_.get(name);
    }
    mutable int count = 0;

private:
    const platform::Environment& inner_;
    std::string watched_;
};

}  // namespace

TEST(CredentialStatus, SearchesTheMachineOncePerStatus) {
    test::TempDir tmp;
    auto pool = test::fresh(tmp.path());
    platform::secret::MemorySecretStore secrets;
    FakeHome m;
    // One search's own lookups, then a whole status with nothing found anywhere
    // (the case that used to search again for the hint).
    CountingEnvironment once(m.env(), "DEEPSEEK_API_KEY");
    (void)auto_detect::auto_detect_provider("deepseek", once, m.path());
    ASSERT_GT(once.count, 0);
    CountingEnvironment status(m.env(), "DEEPSEEK_API_KEY");
    (void)build_credential_status(pool, secrets, "deepseek", status, m.path());
    EXPECT_EQ(status.count, once.count);
}

