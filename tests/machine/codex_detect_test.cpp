#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "machine/codex_detect.hpp"
#include "support/fake_home.hpp"

using namespace ledgerlark::machine;
using ledgerlark::test::FakeHome;

namespace {

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
    }
    if (bytes.size() - i == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63]};
    } else if (bytes.size() - i == 2) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63]};
    }
    return out;  // no padding, as login tokens carry it
}

std::string id_token(std::string_view payload) { return "eyJhbGciOiJSUzI1NiJ9." + base64url(payload) + ".sig"; }

std::string plan_auth(std::string_view access, std::string_view payload) {
    std::string tokens = R"({"auth_mode": "chatgpt", "tokens": {"access_token": ")" + std::string(access) + "\"";
    if (!payload.empty()) tokens += R"(, "id_token": ")" + id_token(payload) + "\"";
    return tokens + R"(, "account_id": "acc-1"}})";
}

// auth.json as older Codex versions wrote it: no auth_mode, the key member first.
std::string legacy_auth(std::string_view key_member, std::string_view access, std::string_view payload) {
    return fmt::format(R"({{{}"tokens": {{"id_token": "{}", "access_token": "{}", "refresh_token": "rt-1", )"
                       R"("account_id": "acc-1"}}, "last_refresh": "2025-06-01T08:00:00Z"}})",
                       key_member, id_token(payload), access);
}

// An id token payload as the Codex CLI's login gives it: the plan inside the auth
// claim object.
constexpr const char* kNestedPlanPayload =
    R"({"email":"dev@example.com","https://api.openai.com/auth":{"chatgpt_account_id":"acc-1",)"
    R"("chatgpt_plan_type":"pro","chatgpt_user_id":"user-1"},"plan_type":"free","iss":"https://auth.openai.com"})";

using Files = std::vector<std::pair<std::string, std::string>>;

const Files kDeepSession = {{".codex/sessions/2025/06/01/rollout-2025-06-01T10-00-00.jsonl", "{}\n"}};

CodexDetection plan(std::optional<std::string> type) { return {std::move(type), std::nullopt, CodexAuthMode::chatgpt}; }
CodexDetection key(std::string k, CodexAuthMode m) { return {std::nullopt, std::move(k), m}; }
const CodexDetection kLocalOnly{std::nullopt, std::nullopt, CodexAuthMode::local_only};

// A config.toml as users write them: sections, comments, a commented-out
// provider above the real one, and two env_key lines.
constexpr const char* kConfigOtherService = R"(# model_provider = "openrouter"
model = "o4-mini"
model_provider = "custom"

[model_providers.custom]
name = "Custom"
openai_base_url = "https://llm.example.net/v1"
# env_key = "UNSET_CODEX_VAR"
env_key = 'CUSTOM_LLM_KEY'
)";

}  // namespace

TEST(CodexDetect, SetUpsOfEveryMode) {
    struct Case {
        const char* what;
        Files files;
        std::vector<std::pair<std::string, std::string>> vars;
        std::optional<CodexDetection> want;
    };
    const std::vector<Case> cases = {
        {"nothing at all", {}, {}, std::nullopt},
        {"plan with plan claim",
         {{".codex/auth.json", plan_auth("at-1", R"({"chatgpt_plan_type":"plus","plan_type":"free"})")}}, {}, plan("plus")},
        {"plan without id_token", {{".codex/auth.json", plan_auth("at-1", "")}}, {}, plan(std::nullopt)},
        {"plan claim null, plan_type set", {{".codex/auth.json", plan_auth("at-1", R"({"chatgpt_plan_type":null,"plan_type":"plus"})")}},
         {}, plan(std::nullopt)},
        {"only plan_type", {{".codex/auth.json", plan_auth("at-1", R"({"plan_type":"pro"})")}}, {}, plan("pro")},
        {"plan claim kept as written", {{".codex/auth.json", plan_auth("at-1", R"({"chatgpt_plan_type":" Team "})")}}, {},
         plan(" Team ")},
        {"plan claim empty", {{".codex/auth.json", plan_auth("at-1", R"({"chatgpt_plan_type":""})")}}, {}, plan("")},
        {"plan claim a number", {{".codex/auth.json", plan_auth("at-1", R"({"chatgpt_plan_type":3,"plan_type":"pro"})")}}, {},
         plan(std::nullopt)},
        {"plan inside the auth claim", {{".codex/auth.json", plan_auth("at-1", kNestedPlanPayload)}}, {}, plan("pro")},
        {"auth claim without a plan, top level read",
         {{".codex/auth.json", plan_auth("at-1", R"({"https://api.openai.com/auth":{"chatgpt_account_id":"a"},"plan_type":"team"})")}},
         {}, plan("team")},
        {"auth claim plan null decides",
         {{".codex/auth.json", plan_auth("at-1", R"({"https://api.openai.com/auth":{"chatgpt_plan_type":null},"plan_type":"team"})")}},
         {}, plan(std::nullopt)},
        {"older login, key null", {{".codex/auth.json", legacy_auth(R"("OPENAI_API_KEY": null, )", "at-1", kNestedPlanPayload)}},
         {}, plan("pro")},
        {"older login, no key member", {{".codex/auth.json", legacy_auth("", "at-1", R"({"plan_type":"plus"})")}}, {},
         plan("plus")},
        {"older login with a key", {{".codex/auth.json", legacy_auth(R"("OPENAI_API_KEY": "sk-proj-9", )", "at-1", "{}")}},
         {}, key("sk-proj-9", CodexAuthMode::apikey_openai)},
        {"older login, empty access token: the key members",
         {{".codex/auth.json", legacy_auth(R"("api_key": "abc", )", "", "{}")}}, {}, key("abc", CodexAuthMode::apikey_other)},
        {"payload not JSON", {{".codex/auth.json", plan_auth("at-1", "not json")}}, {}, plan(std::nullopt)},
        {"plan, empty access token", {{".codex/auth.json", plan_auth("", R"({"plan_type":"pro"})")}}, {}, std::nullopt},
        {"plan, empty access token, logs",
         {{".codex/auth.json", plan_auth("", "")}, kDeepSession[0]}, {}, kLocalOnly},
        {"plan mode ignores key members",
         {{".codex/auth.json", R"({"auth_mode":"chatgpt","OPENAI_API_KEY":"sk-proj-x","tokens":{}})"}}, {}, std::nullopt},
        {"apikey from auth.json, no form test",
         {{".codex/auth.json", R"({"auth_mode":"apikey","OPENAI_API_KEY":"plain-key"})"}}, {},
         key("plain-key", CodexAuthMode::apikey_other)},
        {"apikey from the environment",
         {{".codex/auth.json", R"({"auth_mode":"apikey","OPENAI_API_KEY":""})"}}, {{"OPENAI_API_KEY", "sk-proj-env"}},
         key("sk-proj-env", CodexAuthMode::apikey_openai)},
        {"apikey from .zshrc", {{".codex/auth.json", R"({"auth_mode":"apikey"})"}, {".zshrc", "export OPENAI_API_KEY='sk-abc'\n"}},
         {}, key("sk-abc", CodexAuthMode::apikey_openai)},
        // The environment holds an OpenRouter key: passed over; the env_key line
        // names a variable set in .bashrc. The commented model_provider line is
        // the first match, so the key counts as OpenRouter's.
        {"apikey through env_key",
         {{".codex/auth.json", R"({"auth_mode":"apikey","OPENAI_API_KEY":""})"},
          {".codex/config.toml", kConfigOtherService},
          {".bashrc", "export CUSTOM_LLM_KEY=\"ck-123\"\n"}},
         {{"OPENAI_API_KEY", "sk-or-v1-abc"}}, key("ck-123", CodexAuthMode::apikey_openrouter)},
        {"apikey, first env_key set wins",
         {{".codex/auth.json", R"({"auth_mode":"apikey"})"},
          {".codex/config.toml", "env_key = \"FIRST_K\"\nenv_key = \"SECOND_K\"\n"}},
         {{"FIRST_K", "one"}, {"SECOND_K", "two"}}, key("one", CodexAuthMode::apikey_other)},
        {"apikey, second env_key when first unset",
         {{".codex/auth.json", R"({"auth_mode":"apikey"})"},
          {".codex/config.toml", "env_key = \"FIRST_K\"\nenv_key = \"SECOND_K\"\n"}},
         {{"SECOND_K", "two"}}, key("two", CodexAuthMode::apikey_other)},
        {"apikey without any key, no logs", {{".codex/auth.json", R"({"auth_mode":"apikey"})"}}, {}, std::nullopt},
        {"apikey without any key, logs", {{".codex/auth.json", R"({"auth_mode":"apikey"})"}, kDeepSession[0]}, {}, kLocalOnly},
        {"no mode, short key of no form", {{".codex/auth.json", R"({"api_key":"abc"})"}}, {}, key("abc", CodexAuthMode::apikey_other)},
        {"no mode, members in order",
         {{".codex/auth.json", R"({"api_key":"third","openai_api_key":"second","OPENAI_API_KEY":""})"}}, {},
         key("second", CodexAuthMode::apikey_other)},
        {"other mode text, environment not consulted",
         {{".codex/auth.json", R"({"auth_mode":"ApiKey"})"}}, {{"OPENAI_API_KEY", "sk-proj-env"}}, std::nullopt},
        {"OpenRouter prefix beats config",
         {{".codex/auth.json", R"({"api_key":"sk-or-v1-k"})"}, {".codex/config.toml", "base_url = \"https://api.openai.com/v1\"\n"}},
         {}, key("sk-or-v1-k", CodexAuthMode::apikey_openrouter)},
        {"provider name in mixed case",
         {{".codex/auth.json", R"({"api_key":"xyz"})"}, {".codex/config.toml", "model_provider = \"OpenRouter\"\n"}}, {},
         key("xyz", CodexAuthMode::apikey_openrouter)},
        {"longer provider name does not count",
         {{".codex/auth.json", R"({"api_key":"xyz"})"}, {".codex/config.toml", "model_provider = 'openrouter-eu'\n"}}, {},
         key("xyz", CodexAuthMode::apikey_other)},
        {"openai_base_url names the OpenAI API",
         {{".codex/auth.json", R"({"api_key":"xyz"})"}, {".codex/config.toml", "openai_base_url='https://api.openai.com/v1\"\n"}},
         {}, key("xyz", CodexAuthMode::apikey_openai)},
        {"base_url names OpenRouter",
         {{".codex/auth.json", R"({"api_key":"sk-proj-1"})"}, {".codex/config.toml", "base_url = \"https://openrouter.ai/api/v1\"\n"}},
         {}, key("sk-proj-1", CodexAuthMode::apikey_openrouter)},
        {"Anthropic key is not OpenAI's", {{".codex/auth.json", R"({"api_key":"sk-ant-api03-x"})"}}, {},
         key("sk-ant-api03-x", CodexAuthMode::apikey_other)},
        {"auth.json not JSON, logs", {{".codex/auth.json", "{oops"}, kDeepSession[0]}, {}, kLocalOnly},
        {"auth.json a list", {{".codex/auth.json", R"(["api_key"])"}}, {}, std::nullopt},
        {"capital R and a folder named rollout-",
         {{".codex/sessions/Rollout-1.jsonl", "{}\n"}, {".codex/sessions/rollout-dir/notes.txt", "x"}}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeHome home;
        for (const auto& [rel, text] : c.files) home.write(rel, text);
        for (const auto& [k, v] : c.vars) home.env().set(k, v);
        EXPECT_EQ(detect_codex_credential(home.env()), c.want) << c.what;
    }
}

TEST(CodexDetect, HomeAndCodexHome) {
    FakeHome home;
    home.write("elsewhere/auth.json", R"({"api_key":"from-codex-home"})");
    home.write(".codex/auth.json", R"({"api_key":"from-dot-codex"})");
    EXPECT_EQ(detect_codex_credential(home.env())->api_key, "from-dot-codex");
    home.env().set("CODEX_HOME", home.path("elsewhere").string());
    EXPECT_EQ(detect_codex_credential(home.env())->api_key, "from-codex-home");
    home.env().unset("HOME");  // no home: nothing, not even CODEX_HOME
    EXPECT_EQ(detect_codex_credential(home.env()), std::nullopt);
}

TEST(CodexDetect, SessionSearchEndsOnLoopsAndFifos) {
    FakeHome home;
    home.mkdir(".codex/sessions/2024/empty");
    home.write(".codex/sessions/2024/notes.txt", "not a log");
    home.symlink(home.path(".codex/sessions").string(), ".codex/sessions/2024/loop");  // back to the top
    home.fifo(".codex/sessions/rollout-x");  // a FIFO is not a log and is never opened
    home.write(".codex/auth.json", R"({"auth_mode":"chatgpt","tokens":{"access_token":""}})");
    EXPECT_FALSE(has_codex_sessions(home.path(".codex/sessions")));
    EXPECT_EQ(detect_codex_credential(home.env()), std::nullopt);

    // An old log reached only through a link to another folder counts.
    home.write("archive/rollout-2023-01-01.jsonl", "{}\n");
    home.symlink(home.path("archive").string(), ".codex/sessions/old");
    EXPECT_TRUE(has_codex_sessions(home.path(".codex/sessions")));
    EXPECT_EQ(detect_codex_credential(home.env()), kLocalOnly);
    EXPECT_FALSE(has_codex_sessions(home.path("missing")));
    EXPECT_FALSE(has_codex_sessions(home.path("archive/rollout-2023-01-01.jsonl")));
}

TEST(CodexDetect, KeyForms) {
    struct Case {
        const char* key;
        bool openai;
    } cases[] = {
        {"sk-proj-abc", true}, {"sk-abc", true},  {"sk-", true},      {"sk-or-v1-x", false}, {"sk-ant-x", false},
        {"sk-or", true},       {"sk-an", true},   {"sk", false},      {"", false},           {"SK-abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_openai_key(c.key), c.openai) << c.key;
}

TEST(CodexDetect, LenientBase64) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"YWJj", "abc"}, {"YWI", "ab"},   {"YQ", "a"},   {"YQ==", "a"},     {"", ""},
        {"-_-_", "\xFB\xFF\xBF"},         {"+/+/", "\xFB\xFF\xBF"},        {"Y", std::nullopt},
        {"*QAA", std::nullopt},           {"Y*AA", std::nullopt},          {"YW*j", "a#"},
    };
    for (const auto& c : cases) EXPECT_EQ(lenient_base64_decode(c.in), c.out) << c.in;
    // Payloads whose text needs one or two "=" to reach a multiple of four.
    EXPECT_EQ(plan_type_from_id_token(id_token(R"({"plan_type":"pro"})")), "pro");
    EXPECT_EQ(plan_type_from_id_token(id_token(R"({"plan_type":"plus"})")), "plus");
    EXPECT_EQ(plan_type_from_id_token(id_token(R"({"plan_type":"team1"})")), "team1");
    EXPECT_EQ(plan_type_from_id_token("no-dot"), std::nullopt);
    EXPECT_EQ(plan_type_from_id_token("a."), std::nullopt);
}

TEST(CodexDetect, ConfigPatterns) {
    EXPECT_EQ(collect_env_key_names("env_key=\"A\"\n# env_key = 'B'\nprovider_env_key = \"A\"\nenv_key = ''\n"),
              (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(regex_capture(kBaseUrlPattern, "openai_base_url = \"https://x\""), "https://x");
    EXPECT_EQ(regex_capture("(unclosed", "anything"), std::nullopt);
    EXPECT_EQ(regex_capture(kBaseUrlPattern, "no match here"), std::nullopt);
    EXPECT_EQ(regex_capture(kModelProviderPattern, "model_provider\t=\u3000'x'"), "x");  // Unicode white space
}

TEST(CodexDetect, HugeQuotedValueInConfig) {
    FakeHome home;
    std::string huge(100'000, 'v');
    std::string config = "model_provider = \"" + huge + "\"\nbase_url = '" + huge + "\nenv_key = \"" + huge + "\"\n";
    home.write(".codex/config.toml", config);
    home.write(".codex/auth.json", R"({"auth_mode":"apikey"})");
    home.env().set(huge, "value-of-huge-name");
    auto names = collect_env_key_names(config);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), huge.size());
    EXPECT_EQ(regex_capture(kModelProviderPattern, config)->size(), huge.size());
    // The unterminated base_url value runs into the next line's quote.
    EXPECT_EQ(regex_capture(kBaseUrlPattern, config)->size(), huge.size() + std::string_view("\nenv_key = ").size());
    EXPECT_EQ(detect_codex_credential(home.env()), key("value-of-huge-name", CodexAuthMode::apikey_other));
}
