#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "auto_detect/credential_search.hpp"
#include "auto_detect/detect_results.hpp"
#include "support/fake_home.hpp"
#include "platform/core/log.hpp"
#include "platform/events/recording_sink.hpp"
#include "platform/runtime/runtime.hpp"

using namespace ledgerlark;
using namespace ledgerlark::auto_detect;
using test::FakeHome;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Case {
    const char* what;
    const char* provider;
    Pairs files;
    Pairs vars;
    std::optional<std::string> want;
};

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        FakeHome m;
        for (const auto& [rel, text] : c.files) m.write(rel, text);
        for (const auto& [k, v] : c.vars) m.env().set(k, v);
        EXPECT_EQ(auto_detect_provider(c.provider, m.env(), m.path()), c.want) << c.provider << ": " << c.what;
    }
}

constexpr const char* kAntKey = "sk-ant-api03-key";
constexpr const char* kOrKey = "sk-or-v1-key";

}  // namespace

TEST(NormalizeBaseUrl, TrimsSlashesAndLowersAscii) {
    const std::pair<const char*, const char*> cases[] = {
        {"  HTTPS://API.OpenAI.COM///  ", "https://api.openai.com"},
        {"https://a.example/ ///\t", "https://a.example/ "},  // white space before the slashes is kept
        {"\xE3\x80\x80https://X.cn/\xC2\xA0", "https://x.cn"},  // Unicode spaces trimmed
        {"https://\xC3\x89XAMPLE.com/", "https://\xC3\x89xample.com"},  // only ASCII lowered
        {"///", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_base_url(in), out) << in;
}

TEST(NormalizeBaseUrl, HostMarkersFirstContainedWins) {
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"https://openrouter.ai/api/v1", "openrouter"},
        {"https://opencode.ai/zen/v1", "opencode"},
        {"https://api.moonshot.ai/anthropic", "kimi"},
        {"https://api.moonshot.cn/v1", "kimi"},
        {"https://api.deepseek.com/anthropic", "deepseek"},
        {"https://open.bigmodel.cn/api/anthropic", "zhipu"},
        {"https://api.z.ai/api/anthropic", "zhipu"},
        {"https://opencode.ai/relay/openrouter.ai", "openrouter"},  // table order, not position in the text
        {"https://api.openai.com/v1", std::nullopt},
        {"https://proxy.example.net", std::nullopt},
    };
    for (const auto& [url, provider] : cases) EXPECT_EQ(provider_for_base_url(url), provider) << url;
}

TEST(CredentialSearch, AnthropicAndOpenAi) {
    run_cases({
        {"API key before auth token", "anthropic", {}, {{"ANTHROPIC_API_KEY", kAntKey}, {"ANTHROPIC_AUTH_TOKEN", "sk-ant-tok"}}, kAntKey},
        {"other form passed over", "anthropic", {}, {{"ANTHROPIC_API_KEY", "plain"}, {"ANTHROPIC_AUTH_TOKEN", "sk-ant-tok"}}, "sk-ant-tok"},
        {"short of the prefix", "anthropic", {}, {{"ANTHROPIC_API_KEY", "sk-ant"}}, std::nullopt},
        {"from .zshrc", "anthropic", {{".zshrc", "export ANTHROPIC_API_KEY=sk-ant-rc\n"}}, {}, "sk-ant-rc"},
        {"variable before key file", "anthropic", {{".anthropic/api_key", "sk-ant-file"}}, {{"ANTHROPIC_AUTH_TOKEN", kAntKey}}, kAntKey},
        {"key file trimmed", "anthropic", {{".anthropic/api_key", "  sk-ant-file\n"}}, {}, "sk-ant-file"},
        {"second key file", "anthropic", {{".anthropic/api_key", "not a key"}, {".config/anthropic/api_key", "sk-ant-2\n"}}, {}, "sk-ant-2"},
        {"official base URL", "anthropic", {}, {{"ANTHROPIC_BASE_URL", "https://API.anthropic.com/"}, {"ANTHROPIC_API_KEY", kAntKey}}, kAntKey},
        {"proxy base URL", "anthropic", {{".anthropic/api_key", "sk-ant-file"}},
         {{"ANTHROPIC_BASE_URL", "https://llm-proxy.example.com"}, {"ANTHROPIC_API_KEY", kAntKey}}, std::nullopt},
        {"second base variable decides", "anthropic", {}, {{"ANTHROPIC_API_BASE", "https://proxy.example"}, {"ANTHROPIC_API_KEY", kAntKey}}, std::nullopt},
        {"non-UTF-8 key file", "anthropic", {{".anthropic/api_key", "sk-ant-\xFF"}}, {}, std::nullopt},

        {"project key", "openai", {}, {{"OPENAI_API_KEY", "sk-proj-abc"}}, "sk-proj-abc"},
        {"OpenRouter form refused", "openai", {}, {{"OPENAI_API_KEY", kOrKey}}, std::nullopt},
        {"no prefix", "openai", {}, {{"OPENAI_API_KEY", "abc"}}, std::nullopt},
        {"official host", "openai", {}, {{"OPENAI_BASE_URL", "https://api.openai.com/v1/"}, {"OPENAI_API_KEY", "sk-a"}}, "sk-a"},
        {"domain with /v1", "openai", {}, {{"OPENAI_API_BASE", "https://eu.openai.com/v1"}, {"OPENAI_API_KEY", "sk-a"}}, "sk-a"},
        {"OpenRouter base and key", "openai", {}, {{"OPENAI_BASE_URL", "https://openrouter.ai/api/v1"}, {"OPENAI_API_KEY", kOrKey}}, std::nullopt},
        {"proxy stops before the files", "openai", {{".config/openai/api_key", "sk-file"}}, {{"OPENAI_BASE_URL", "http://localhost:4000"}}, std::nullopt},
        {"JSON api_key empty", "openai", {{".config/openai/api_key", R"({"api_key": ""})"}}, {}, ""},
        {"JSON without api_key: whole text", "openai", {{".config/openai/api_key", " {\"key\": \"x\"}\n"}}, {}, "{\"key\": \"x\"}"},
        {"plain file, no prefix test", "openai", {{".config/openai/api_key", "  anything\n"}}, {}, "anything"},
        {"unreadable first file", "openai", {{".config/openai/api_key/inner", "x"}, {".config/openai/credentials", R"({"api_key":"sk-c"})"}}, {}, "sk-c"},
        {"empty first file", "openai", {{".config/openai/api_key", " \n"}, {".config/openai/credentials", "sk-c2"}}, {}, "sk-c2"},
    });
}

TEST(CredentialSearch, CompatibleServices) {
    run_cases({
        {"base URL first", "openrouter", {},
         {{"OPENAI_BASE_URL", "https://openrouter.ai/api/v1"}, {"OPENAI_API_KEY", kOrKey}, {"OPENROUTER_API_KEY", "own"}}, kOrKey},
        {"own variable, any form", "openrouter", {}, {{"OPENROUTER_API_KEY", "own"}, {"OPENAI_API_KEY", kOrKey}}, "own"},
        {"prefix in an Anthropic variable", "openrouter", {}, {{"ANTHROPIC_API_KEY", kAntKey}, {"ANTHROPIC_AUTH_TOKEN", kOrKey}}, kOrKey},
        {"no OpenRouter form", "openrouter", {}, {{"OPENAI_API_KEY", "sk-proj-x"}}, std::nullopt},

        {"Anthropic-family pairing first", "deepseek", {},
         {{"ANTHROPIC_BASE_URL", "https://api.deepseek.com/anthropic"}, {"ANTHROPIC_AUTH_TOKEN", "ds-tok"}, {"DEEPSEEK_API_KEY", "ds-env"}}, "ds-tok"},
        {"second variable name", "deepseek", {}, {{"DEEPSEEK_API", "ds-2"}}, "ds-2"},
        {"pairing with an OpenRouter key", "deepseek", {},
         {{"OPENAI_BASE_URL", "https://api.deepseek.com"}, {"OPENAI_API_KEY", kOrKey}}, std::nullopt},

        {"own variable before pairing", "kimi", {},
         {{"KIMI_API_KEY", "k-own"}, {"ANTHROPIC_BASE_URL", "https://api.moonshot.ai/anthropic"}, {"ANTHROPIC_AUTH_TOKEN", "k-tok"}}, "k-own"},
        {"MOONSHOT_API", "kimi", {}, {{"MOONSHOT_API", "k-3"}}, "k-3"},
        {"pairing, OpenAI base unset", "kimi", {}, {{"ANTHROPIC_BASE_URL", "https://api.moonshot.ai/anthropic"}, {"ANTHROPIC_AUTH_TOKEN", "k-tok"}}, "k-tok"},
        {"pairing, OpenAI base official", "kimi", {},
         {{"OPENAI_BASE_URL", "https://api.openai.com/v1"}, {"OPENAI_API_KEY", "sk-proj-x"},
          {"ANTHROPIC_BASE_URL", "https://api.moonshot.ai/anthropic"}, {"ANTHROPIC_AUTH_TOKEN", "k-tok"}}, "k-tok"},
        {"Anthropic key never taken", "kimi", {}, {{"ANTHROPIC_BASE_URL", "https://api.moonshot.ai/anthropic"}, {"ANTHROPIC_AUTH_TOKEN", kAntKey}}, std::nullopt},
        {"key file", "kimi", {{".moonshot/api_key", " m-file \n"}}, {}, "m-file"},
        {"first key file", "kimi", {{".config/moonshot/api_key", "m-1"}, {".moonshot/api_key", "m-2"}}, {}, "m-1"},

        {"own variables in order", "zhipu", {}, {{"ZHIPU_API_KEY", "z-2"}, {"GLM_API_KEY", "z-3"}}, "z-2"},
        {"China pairing", "zhipu", {}, {{"ANTHROPIC_BASE_URL", "https://open.bigmodel.cn/api/anthropic"}, {"ANTHROPIC_API_KEY", "z-tok"}}, "z-tok"},
        {"international pairing", "zhipu", {}, {{"OPENAI_API_BASE", "https://api.z.ai/api/paas/v4"}, {"OPENAI_API_KEY", "z-oa"}}, "z-oa"},

        {"own variable", "opencode", {{".local/share/opencode/auth.json", R"({"opencode": {"key": "oc-auth"}})"}}, {{"OPENCODE_API_KEY", "oc-env"}}, "oc-env"},
        {"pairing", "opencode", {}, {{"OPENAI_BASE_URL", "https://opencode.ai/zen/v1"}, {"OPENAI_API_KEY", "oc-pair"}}, "oc-pair"},
        {"auth.json", "opencode", {{".local/share/opencode/auth.json", R"({"opencode": {"type": "api", "key": "oc-auth"}})"},
                                   {".config/opencode/opencode.json", R"({"api_key": "oc-conf"})"}}, {}, "oc-auth"},
        {"empty auth key: config", "opencode", {{".local/share/opencode/auth.json", R"({"opencode": {"key": ""}})"},
                                                {".config/opencode/opencode.json", R"({"api_key": ""})"}}, {}, ""},
        {"first provider entry", "opencode", {{".config/opencode/opencode.json", R"({"providers": [{"api_key": "p1"}, {"api_key": "p2"}]})"}}, {}, "p1"},
        {"api_key of a wrong kind", "opencode", {{".config/opencode/opencode.json", R"({"api_key": 5, "providers": []})"}}, {}, std::nullopt},
        {"not JSON", "opencode", {{".local/share/opencode/auth.json", "oc-auth"}}, {}, std::nullopt},

        {"unknown id", "mistral", {}, {{"OPENAI_API_KEY", "sk-proj-x"}}, std::nullopt},
    });
}

TEST(CredentialSearch, OpenCodeFoldersFollowXdgVariables) {
    FakeHome m;
    m.write(".local/share/opencode/auth.json", R"({"opencode": {"type": "api", "key": "oc-default"}})");
    m.write("xdg/data/opencode/auth.json", R"({"opencode": {"type": "api", "key": "oc-xdg"}})");
    m.write("xdg/config/opencode/opencode.json", R"({"api_key": "oc-xdg-conf"})");
    m.env().set("XDG_DATA_HOME", m.path("xdg/data").string());
    EXPECT_EQ(auto_detect_provider("opencode", m.env(), m.path()), "oc-xdg");
    // A relative value is no XDG folder: the default one is read.
    m.env().set("XDG_DATA_HOME", "xdg/data");
    EXPECT_EQ(auto_detect_provider("opencode", m.env(), m.path()), "oc-default");
    // No auth.json in the data folder: the config folder's file.
    m.env().set("XDG_DATA_HOME", m.path("xdg/empty").string());
    m.env().set("XDG_CONFIG_HOME", m.path("xdg/config").string());
    EXPECT_EQ(auto_detect_provider("opencode", m.env(), m.path()), "oc-xdg-conf");
    // The variables locate the files without a home folder.
    m.env().set("XDG_DATA_HOME", m.path("xdg/data").string());
    m.env().unset("HOME");
    EXPECT_EQ(auto_detect_provider("opencode", m.env(), std::nullopt), "oc-xdg");
}

// OpenCode 2's keys in its database, as its credential table holds them (some
// builds keep the secret in credential_secret).
void opencode_db(const std::filesystem::path& path, const std::string& sql) {
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           ("CREATE TABLE credential (id TEXT PRIMARY KEY, integration_id TEXT NOT NULL, method_id TEXT "
                            "NOT NULL, label TEXT NOT NULL, value TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 0, "
                            "time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL);" + sql).c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

TEST(CredentialSearch, OpenCodeKeysInItsDatabase) {
    FakeHome m;
    const auto db = m.path(".local/share/opencode/opencode.db");
    opencode_db(db, R"(INSERT INTO credential VALUES
        ('cred_1', 'anthropic', 'api', 'default', '{"type":"key","key":"sk-ant-other"}', 1, 1, 1),
        ('cred_2', 'opencode', 'api', 'old', '{"type":"key","key":"oc-old"}', 0, 1, 1),
        ('cred_3', 'opencode', 'api', 'chosen', '{"type":"key","key":"oc-active"}', 1, 2, 2),
        ('cred_4', 'opencode', 'api', 'newer', '{"type":"key","key":"oc-newer"}', 0, 3, 3);)");
    struct stat before {};
    ASSERT_EQ(::stat(db.c_str(), &before), 0);
    EXPECT_EQ(auto_detect_provider("opencode", m.env(), m.path()), "oc-active");
    // Read only: nothing written beside it or to it.
    struct stat after {};
    ASSERT_EQ(::stat(db.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal"));
    // auth.json's key comes first.
    m.write(".local/share/opencode/auth.json", R"({"opencode": {"type": "api", "key": "oc-auth"}})");
    EXPECT_EQ(auto_detect_provider("opencode", m.env(), m.path()), "oc-auth");

    // The database OPENCODE_DB names (a bare name: in the data folder), its secret
    // kept apart; an OAuth login is no key.
    FakeHome n;
    opencode_db(n.path(".local/share/opencode/mine.db"), R"(
        CREATE TABLE credential_secret (credential_id TEXT PRIMARY KEY, value TEXT NOT NULL);
        INSERT INTO credential VALUES ('cred_1', 'opencode', 'oauth', 'login', '{"type":"oauth","access":"a","refresh":"r","expires":1}', 1, 5, 5),
                                      ('cred_2', 'opencode', 'api', 'key', '{"type":"key","key":""}', 0, 1, 1);
        INSERT INTO credential_secret VALUES ('cred_2', 'oc-secret');)");
    EXPECT_EQ(auto_detect_provider("opencode", n.env(), n.path()), std::nullopt);
    n.env().set("OPENCODE_DB", "mine.db");
    EXPECT_EQ(auto_detect_provider("opencode", n.env(), n.path()), "oc-secret");
    // A database without the table, or not a database: nothing, and the search goes on.
    n.write(".config/opencode/opencode.json", R"({"api_key": "oc-conf"})");
    n.write(".local/share/opencode/mine.db", "not a database");
    EXPECT_EQ(auto_detect_provider("opencode", n.env(), n.path()), "oc-conf");
}

TEST(CredentialSearch, CodingToolLogins) {
    FakeHome m;
    EXPECT_EQ(auto_detect_provider("cursor", m.env(), m.path()), std::nullopt);
    EXPECT_EQ(auto_detect_provider("claude_code", m.env(), m.path()), std::nullopt);
    EXPECT_EQ(auto_detect_provider("codex", m.env(), m.path()), std::nullopt);

    m.cursor_token("eyJ.cursor");
    m.claude_token("sk-ant-oat01-claude");
    m.codex_plan(R"({"chatgpt_plan_type":"plus"})");
    EXPECT_EQ(auto_detect_provider("cursor", m.env(), m.path()), "eyJ.cursor");
    EXPECT_EQ(auto_detect_provider("claude_code", m.env(), m.path()), "sk-ant-oat01-claude");
    EXPECT_EQ(auto_detect_provider("codex", m.env(), m.path()), std::nullopt);  // a plan carries no key

    m.codex_api_key("sk-proj-codex");
    EXPECT_EQ(auto_detect_provider("codex", m.env(), m.path()), "sk-proj-codex");
}

TEST(CredentialSearch, WithoutHomeOnlyVariables) {
    FakeHome m;
    m.write(".anthropic/api_key", kAntKey);
    m.write(".moonshot/api_key", "m-file");
    m.env().unset("HOME");
    m.env().set("MOONSHOT_API", "k-env");
    EXPECT_EQ(auto_detect_provider("anthropic", m.env(), std::nullopt), std::nullopt);
    EXPECT_EQ(auto_detect_provider("kimi", m.env(), std::nullopt), "k-env");
}

TEST(CredentialSearch, LogsNeverCarryCredentials) {
    auto capture = log::install_capture();
    FakeHome m;
    m.vars({{"OPENAI_BASE_URL", "https://user:pw@api.deepseek.com/v1?token=qsecret"},
            {"OPENAI_API_KEY", "ds-secret-key"},
            {"KIMI_API_KEY", "kimi-secret"}});
    auto found = auto_detect_all(m.env(), m.path());
    EXPECT_EQ(found.credentials, (DetectedCredentials{{"deepseek", "ds-secret-key"}, {"kimi", "kimi-secret"}}));
    EXPECT_TRUE(found.in_tool_files.empty());

    const auto text = capture.text();
    for (const char* secret : {"ds-secret-key", "kimi-secret", "pw@", "qsecret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    EXPECT_NE(text.find("auto_detect: deepseek via OPENAI_BASE_URL=https://api.deepseek.com/v1"), std::string::npos)
        << text;
    // One INFO line per provider, in the search order.
    std::vector<std::string> infos;
    for (const auto& line : capture.lines())
        if (auto at = line.find("auto_detect: provider="); at != std::string::npos) infos.push_back(line.substr(at));
    ASSERT_EQ(infos.size(), kSearchedProviders.size()) << text;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const bool hit = kSearchedProviders[i] == "deepseek" || kSearchedProviders[i] == "kimi";
        EXPECT_EQ(infos[i], fmt::format("auto_detect: provider={} found={}", kSearchedProviders[i], hit));
    }

    capture.clear();
    EXPECT_EQ(auto_detect_provider("mistral", m.env(), m.path()), std::nullopt);
    EXPECT_NE(capture.text().find("auto_detect: provider=mistral found=false"), std::string::npos);
}

TEST(DetectResults, PagesGetPresenceOnly) {
    FakeHome empty;
    const auto none = auto_detect_all(empty.env(), empty.path());
    EXPECT_TRUE(none.credentials.empty());
    EXPECT_EQ(presence_map(none.credentials).dump(), "{}");

    const DetectedCredentials found{{"anthropic", kAntKey}, {"kimi", "k-secret"}};
    EXPECT_EQ(presence_map(found), nlohmann::json::parse(R"({"anthropic": true, "kimi": true})"));

    platform::events::RecordingSink sink;
    ASSERT_TRUE(emit_auto_detect_results(sink, found).has_value());
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].name, "auto-detect-results");
    EXPECT_EQ(sink.events()[0].payload.dump().find("k-secret"), std::string::npos);

    sink.fail_with("no listener window");
    EXPECT_EQ(emit_auto_detect_results(sink, found), std::unexpected(std::string("no listener window")));
}

TEST(DetectResults, OneSearchOnTheBlockingPool) {
    FakeHome m;
    m.vars({{"DEEPSEEK_API_KEY", "ds-1"}});
    platform::runtime::Runtime runtime;
    auto hit = auto_detect_one_task(runtime, "deepseek", m.env(), m.path());
    auto miss = auto_detect_one_task(runtime, "zhipu", m.env(), m.path());
    auto hit_result = std::move(hit).await();
    auto miss_result = std::move(miss).await();
    ASSERT_TRUE(hit_result.has_value() && miss_result.has_value());
    EXPECT_EQ(*hit_result, std::optional<std::string>("ds-1"));
    EXPECT_EQ(*miss_result, std::nullopt);
}
