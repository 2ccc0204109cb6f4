#include "commands/billing.hpp"

#include "commands/billing_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "db/credentials.hpp"
#include "db/init.hpp"
#include "db/queries.hpp"
#include "platform/events/recording_sink.hpp"
#include "platform/secret/memory_store.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::commands {
namespace {

using Value = CommandResult::value_type;

using machine::CodexAuthMode;
using machine::CodexDetection;

// 2025-06-17T08:15:42.250Z
const platform::SystemTime kNow = platform::SystemTime{std::chrono::milliseconds{1750148142250}};

struct Fixture {
    test::TempDir dir;
    db::DbPool pool = open();
    std::set<std::string> configured;
    std::optional<CodexDetection> codex;
    int status_calls = 0;
    ProviderDataSources sources{
        .credential_status =
            [this](std::string_view id) {
                ++status_calls;
                auto s = providers::blank_credential_status(std::string(id));
                s.configured = configured.contains(std::string(id));
                return s;
            },
        .detect_codex = [this] { return codex; },
        .codex_pages = {"https://chat.test/codex/settings/usage", "https://platform.test/usage",
                        "https://router.test/settings/credits"},
        .clock = std::make_shared<platform::ManualClock>(kNow),
    };

    db::DbPool open() {
        auto p = db::init_database(dir.path());
        if (!p) throw std::runtime_error(p.error().message);
        return std::move(*p);
    }
    void exec(const std::string& sql) {
        auto c = pool.acquire();
        ASSERT_TRUE(c.has_value());
        auto r = (*c)->execute_script(sql);
        ASSERT_TRUE(r.has_value()) << r.error().message;
    }
    std::vector<providers::ProviderData> list() {
        auto l = collect_provider_data(pool, sources);
        EXPECT_TRUE(l.has_value()) << (l ? "" : l.error());
        return l ? *l : std::vector<providers::ProviderData>{};
    }
    providers::ProviderData card(const std::string& id) {
        for (auto& d : list())
            if (d.provider_id == id) return d;
        ADD_FAILURE() << "no card " << id;
        return {};
    }
};

std::vector<std::string> ids(const std::vector<providers::ProviderData>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.provider_id);
    return out;
}

TEST(ProviderList, SeededProvidersInNameOrderWithCodexOnlyWhenConfigured) {
    Fixture f;
    auto list = f.list();
    EXPECT_EQ(ids(list), (std::vector<std::string>{"anthropic", "claude_code", "cursor", "deepseek", "kimi", "openai",
                                                   "opencode", "openrouter", "zhipu"}));
    for (const auto& d : list) {
        EXPECT_FALSE(d.billing) << d.provider_id;
        EXPECT_TRUE(d.quotas.empty() && d.history.empty()) << d.provider_id;
        EXPECT_EQ(d.last_fetched_at, std::nullopt) << d.provider_id;
        EXPECT_EQ(d.error, std::string(kNoCredentialError)) << d.provider_id;
    }
    EXPECT_EQ(list.back().display_name, "智谱 GLM (Z.ai)");

    f.configured = {"codex", "kimi"};
    list = f.list();
    EXPECT_EQ(ids(list), (std::vector<std::string>{"anthropic", "claude_code", "codex", "cursor", "deepseek", "kimi",
                                                   "openai", "opencode", "openrouter", "zhipu"}));
    EXPECT_EQ(list[5].error, std::nullopt);  // configured, nothing stored yet

    // Disabled providers are left out; equal names fall back to the id.
    f.exec("UPDATE providers SET enabled = 0 WHERE id = 'openai';"
           "UPDATE providers SET display_name = 'Same' WHERE id IN ('kimi', 'deepseek');");
    list = f.list();
    EXPECT_EQ(ids(list), (std::vector<std::string>{"anthropic", "claude_code", "codex", "cursor", "opencode",
                                                   "openrouter", "deepseek", "kimi", "zhipu"}));
}

TEST(ProviderList, StoredRowsGiveBillingQuotasHistoryAndNewestFetchTime) {
    Fixture f;
    f.configured = {"deepseek", "kimi", "openai"};
    f.exec(
        "INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, fetched_at) VALUES"
        " ('deepseek', '2025-06-01', '2025-06-17', 3.5, datetime('now', '-2 days')),"
        " ('deepseek', '2025-06-01', '2025-06-17', 4.25, '2020-01-01 00:00:00'),"
        " ('deepseek', '2025-06-01', '2025-06-17', 5.0, datetime('now', '-1 hours'));");
    // Billing rows only: the newest billing time and an error-free card.
    auto d = f.card("deepseek");
    ASSERT_TRUE(d.billing);
    EXPECT_EQ(d.billing->cost_usd, 5.0);
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_EQ(d.history.size(), 2u);  // the 2020 row is outside the 30 days
    auto expected_billing = f.pool.fetch_optional(
        "SELECT MAX(fetched_at) FROM billing_snapshots WHERE provider_id = 'deepseek'",
        [](const db::Statement& s) { return s.text(0); });
    EXPECT_EQ(d.last_fetched_at, **expected_billing);

    // Quota rows newer than the billing rows take over the time.
    f.exec("INSERT INTO quota_snapshots (provider_id, quota_type, used, limit_val, fetched_at) VALUES"
           " ('deepseek', 'deepseek_balance_cny', 1, 2, '2099-01-01 00:00:00');");
    d = f.card("deepseek");
    EXPECT_EQ(d.last_fetched_at, "2099-01-01 00:00:00");
    ASSERT_EQ(d.quotas.size(), 1u);

    // Quota rows alone also count, and older quota rows do not replace newer billing.
    f.exec("INSERT INTO quota_snapshots (provider_id, quota_type, used, fetched_at) VALUES"
           " ('kimi', 'kimi_balance', 1, '2024-03-04 05:06:07');"
           "INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, fetched_at) VALUES"
           " ('openai', '2025-06-01', '2025-06-17', 1, '2025-06-10 00:00:00');"
           "INSERT INTO quota_snapshots (provider_id, quota_type, used, fetched_at) VALUES"
           " ('openai', 'rpm', 1, '2025-06-09 00:00:00');");
    auto list = f.list();
    for (const auto& c : list) {
        if (c.provider_id == "kimi") {
            EXPECT_EQ(c.last_fetched_at, "2024-03-04 05:06:07");
            EXPECT_EQ(c.error, std::nullopt);
        }
        if (c.provider_id == "openai") {
            EXPECT_EQ(c.last_fetched_at, "2025-06-10 00:00:00");
        }
    }
}

// A service's own figures (billing, history, balances, plan windows, set-up rows)
// were fetched with a credential and are shown only while there is one; a coding
// tool's totals read from its own logs (the `_lookback_` rows) need none and stay
// on its card whatever the login, in the list and in a refresh's answer alike.
TEST(ProviderList, WithoutACredentialOnlyTheLocalLogTotalsStay) {
    struct Case {
        const char* id;
        const char* service_row;  // left by an earlier credential
        bool reads_logs;
    } cases[] = {
        {"kimi", "kimi_balance_cny", false},
        {"claude_code", "claude_code_five_hour", true},
        {"codex", "codex_auth_mode", true},
        {"opencode", "opencode_key_valid", true},
    };
    constexpr const char* kLocalTime = "2025-06-17 08:00:00";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Fixture f;
        const std::string id = c.id;
        std::string rows = "('" + id + "', '" + c.service_row + "', 12, '" + kLocalTime + "')";
        if (c.reads_logs)
            for (const auto* suffix : {"_lookback_window_days', 30", "_lookback_input_tokens', 1500",
                                       "_lookback_tokens', 1800"})
                rows += ", ('" + id + "', '" + id + suffix + ", '" + kLocalTime + "')";
        f.exec("INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, fetched_at) VALUES"
               " ('" + id + "', '2025-06-01', '2025-06-17', 5.0, datetime('now', '-1 hours'));"
               "INSERT INTO quota_snapshots (provider_id, quota_type, used, fetched_at) VALUES " + rows + ";");
        // The card as the list gives it (codex is listed only when configured)
        // and as a refresh answers it; the two agree.
        auto read = [&] {
            auto answer = refresh_provider(f.pool, f.sources, id, [](std::string_view) {});
            EXPECT_TRUE(answer.has_value());
            const auto list = f.list();
            const auto listed = std::ranges::find(list, id, &providers::ProviderData::provider_id);
            if (listed != list.end()) EXPECT_EQ(providers::Json(*listed), providers::Json(*answer));
            else EXPECT_EQ(id, "codex");
            return answer ? *answer : providers::ProviderData{};
        };

        f.configured = {id};
        const auto with = read();
        EXPECT_EQ(with.error, std::nullopt);
        ASSERT_TRUE(with.billing);
        EXPECT_EQ(with.history.size(), 1u);
        EXPECT_EQ(with.quotas.size(), c.reads_logs ? 4u : 1u);

        f.configured.clear();
        const auto without = read();
        EXPECT_FALSE(without.credential.configured);
        EXPECT_FALSE(without.billing);
        EXPECT_TRUE(without.history.empty());
        std::vector<std::string> types;
        for (const auto& q : without.quotas) types.push_back(q.quota_type);
        if (c.reads_logs) {
            EXPECT_EQ(types, (std::vector<std::string>{id + "_lookback_window_days", id + "_lookback_input_tokens",
                                                       id + "_lookback_tokens"}));
            EXPECT_EQ(without.error, std::nullopt);
            EXPECT_EQ(without.last_fetched_at, kLocalTime);  // the time of the rows shown, not the billing's
        } else {
            EXPECT_TRUE(types.empty());
            EXPECT_EQ(without.error, std::string(kNoCredentialError));
            EXPECT_EQ(without.last_fetched_at, std::nullopt);
        }

        // A credential again: the stored figures are back until the next fetch replaces them.
        f.configured = {id};
        EXPECT_EQ(providers::Json(read()), providers::Json(with));
    }
}

TEST(ProviderList, ALocalReadWithNothingInItsWindowIsNoFigureWithoutACredential) {
    Fixture f;
    // No login and no usage in the window: only the window row and a zero total.
    f.exec("INSERT INTO quota_snapshots (provider_id, quota_type, used, fetched_at) VALUES"
           " ('claude_code', 'claude_code_lookback_window_days', 30, datetime('now', '-1 hours')),"
           " ('claude_code', 'claude_code_lookback_tokens', 0, datetime('now', '-1 hours'));"
           "UPDATE custom_subscriptions SET cost_monthly = 12.5, enabled = 1 WHERE id = 7;");
    const auto d = f.card("claude_code");
    EXPECT_EQ(d.error, std::string(kNoCredentialError));
    EXPECT_TRUE(d.quotas.empty());
    EXPECT_EQ(d.last_fetched_at, std::nullopt);
    // A fixed subscription needs no credential at all.
    const auto sub = f.card("custom_7");
    EXPECT_EQ(sub.error, std::nullopt);
    ASSERT_TRUE(sub.billing);
    EXPECT_EQ(sub.billing->cost_usd, 12.5);
}

TEST(ProviderList, SubscriptionCardsFollowProvidersWithOneInstant) {
    Fixture f;
    f.exec("UPDATE custom_subscriptions SET cost_monthly = 12.5, enabled = 1 WHERE id = 7;"
           "INSERT INTO custom_subscriptions (id, name, category, cost_monthly, currency, billing_url, enabled)"
           " VALUES (40, 'Aliyun', 'Cloud', 99, 'CNY', '', 1), (41, 'Zed', 'AI', 1, 'USD', 'https://z', 1);");
    auto list = f.list();
    ASSERT_EQ(list.size(), 12u);
    const auto order = ids(list);
    EXPECT_EQ((std::vector<std::string>(order.begin() + 9, order.end())),
              (std::vector<std::string>{"custom_41", "custom_40", "custom_7"}));  // AI, then Cloud by name

    const auto& card = list[11];
    EXPECT_EQ(card.display_name, "Supabase Pro");
    EXPECT_EQ(card.category, "Cloud");
    ASSERT_TRUE(card.billing);
    EXPECT_EQ(*card.billing, (providers::BillingSnapshot{"custom_7", "2025-06-01", "2025-06-17", 12.5, "USD",
                                                          std::nullopt}));
    EXPECT_EQ(card.last_fetched_at, "2025-06-17T08:15:42.250+00:00");
    EXPECT_EQ(list[10].last_fetched_at, card.last_fetched_at);
    EXPECT_EQ(list[10].billing->cost_usd, 99);  // no conversion
    EXPECT_EQ(list[10].billing->currency, "CNY");
    EXPECT_EQ(card.error, std::nullopt);
    EXPECT_TRUE(card.quotas.empty() && card.history.empty());
    auto cred = providers::blank_credential_status("custom_7");
    cred.configured = true;
    cred.source = "自定义订阅";
    EXPECT_EQ(card.credential, cred);

    // The page's JSON form keeps the record's key order.
    const auto json = providers::Json(card).dump();
    EXPECT_TRUE(json.starts_with(
        R"({"provider_id":"custom_7","display_name":"Supabase Pro","category":"Cloud","billing_url":"https://)"))
        << json;
    EXPECT_NE(json.find(R"("raw_json":null},"quotas":[],"history":[],"error":null,"last_fetched_at")"),
              std::string::npos);
}

TEST(ProviderList, BillingPageResolution) {
    Fixture f;
    ProviderRow opencode{"opencode", "OpenCode", "DevTools", "https://stored/opencode"};
    EXPECT_EQ(resolve_billing_url(f.pool, opencode, f.sources), "https://stored/opencode");
    ASSERT_TRUE(db::write_setting(f.pool, kOpencodeBillingUrlKey, ""));
    EXPECT_EQ(resolve_billing_url(f.pool, opencode, f.sources), "https://stored/opencode");
    ASSERT_TRUE(db::write_setting(f.pool, kOpencodeBillingUrlKey, "https://opencode.test/workspace/w1/billing"));
    EXPECT_EQ(resolve_billing_url(f.pool, opencode, f.sources), "https://opencode.test/workspace/w1/billing");
    f.configured = {"opencode"};
    EXPECT_EQ(f.card("opencode").billing_url, "https://opencode.test/workspace/w1/billing");

    ProviderRow codex{"codex", "Codex CLI", "DevTools", "https://stored/codex"};
    EXPECT_EQ(resolve_billing_url(f.pool, codex, f.sources), "https://stored/codex");
    const std::map<CodexAuthMode, std::string> pages = {
        {CodexAuthMode::chatgpt, f.sources.codex_pages.chatgpt_usage},
        {CodexAuthMode::apikey_openai, f.sources.codex_pages.openai_usage},
        {CodexAuthMode::apikey_openrouter, f.sources.codex_pages.openrouter_credits},
        {CodexAuthMode::apikey_other, f.sources.codex_pages.openai_usage},
        {CodexAuthMode::local_only, f.sources.codex_pages.chatgpt_usage},
    };
    for (const auto& [mode, page] : pages) {
        f.codex = CodexDetection{std::nullopt, std::nullopt, mode};
        EXPECT_EQ(resolve_billing_url(f.pool, codex, f.sources), page) << codex_auth_mode_name(mode);
    }
    // The opencode setting is for opencode only.
    ProviderRow other{"kimi", "Kimi", "AI", "https://stored/kimi"};
    EXPECT_EQ(resolve_billing_url(f.pool, other, f.sources), "https://stored/kimi");

    const auto real = codex_billing_pages(providers::ServiceUrls());
    EXPECT_EQ(real.chatgpt_usage, "https://chatgpt.com/codex/settings/usage");
    EXPECT_EQ(real.openai_usage, "https://platform.openai.com/usage");
    EXPECT_EQ(real.openrouter_credits, "https://openrouter.ai/settings/credits");
}

TEST(ProviderList, DatabaseFailuresFailTheWholeListButSideReadsDoNot) {
    Fixture f;
    f.configured = {"kimi"};
    f.exec("DROP TABLE quota_snapshots;");  // quota rows and the newest time are passed over
    f.exec("INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd) VALUES"
           " ('kimi', '2025-06-01', '2025-06-17', 1);");
    auto d = f.card("kimi");
    EXPECT_TRUE(d.billing);
    EXPECT_TRUE(d.quotas.empty());
    EXPECT_EQ(d.last_fetched_at, std::nullopt);

    f.exec("DROP TABLE custom_subscriptions;");
    auto no_cards = collect_provider_data(f.pool, f.sources);
    ASSERT_FALSE(no_cards.has_value());
    EXPECT_NE(no_cards.error().find("custom_subscriptions"), std::string::npos) << no_cards.error();

    f.exec("DROP TABLE billing_snapshots;");
    auto no_billing = collect_provider_data(f.pool, f.sources);
    ASSERT_FALSE(no_billing.has_value());
    EXPECT_NE(no_billing.error().find("billing_snapshots"), std::string::npos) << no_billing.error();
}

TEST(RefreshProvider, RefusesCardsAndUnknownIdsAndReadsAnyProviderRow) {
    Fixture f;
    std::vector<std::string> refreshed;
    auto refresh = [&](std::string_view id) {
        refreshed.emplace_back(id);
        f.exec("INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd) VALUES ('" +
               std::string(id) + "', '2025-06-01', '2025-06-17', 2.5);");
    };

    auto custom = refresh_provider(f.pool, f.sources, "custom_7", refresh);
    ASSERT_FALSE(custom.has_value());
    EXPECT_EQ(custom.error(), "Cannot refresh custom subscriptions");
    EXPECT_TRUE(refreshed.empty());

    auto unknown = refresh_provider(f.pool, f.sources, "nope", [&](std::string_view id) { refreshed.emplace_back(id); });
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Unknown provider: nope");
    EXPECT_EQ(refreshed, std::vector<std::string>{"nope"});

    // codex unconfigured and disabled: still answered, with the page of its mode.
    f.exec("UPDATE providers SET enabled = 0 WHERE id = 'codex';");
    f.codex = CodexDetection{std::nullopt, std::nullopt, CodexAuthMode::apikey_openrouter};
    auto unconfigured = refresh_provider(f.pool, f.sources, "codex", refresh);
    ASSERT_TRUE(unconfigured.has_value()) << unconfigured.error();
    EXPECT_EQ(unconfigured->provider_id, "codex");
    EXPECT_EQ(unconfigured->billing_url, "https://router.test/settings/credits");
    EXPECT_EQ(unconfigured->error, std::string(kNoCredentialError));
    EXPECT_FALSE(unconfigured->billing);

    f.configured = {"codex"};
    auto codex = refresh_provider(f.pool, f.sources, "codex", refresh);
    ASSERT_TRUE(codex.has_value()) << codex.error();
    ASSERT_TRUE(codex->billing);
    EXPECT_EQ(codex->billing->cost_usd, 2.5);
    EXPECT_EQ(codex->billing_url, "https://router.test/settings/credits");
    EXPECT_EQ(codex->error, std::nullopt);
}

TEST(RefreshAllProviders, RunsTheCycleBeforeReading) {
    Fixture f;
    f.configured = {"anthropic"};
    int cycles = 0;
    auto list = refresh_all_providers(f.pool, f.sources, [&] {
        ++cycles;
        f.exec("INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd) VALUES"
               " ('anthropic', '2025-06-01', '2025-06-17', 7);");
    });
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(cycles, 1);
    ASSERT_TRUE(list->front().billing);
    EXPECT_EQ(list->front().billing->cost_usd, 7);
}

}  // namespace
}  // namespace ledgerlark::commands

// The command entries with the real credential status and refresh: a fake HOME,
// the in-memory secret store and a fake service for the clients.
namespace ledgerlark::commands {
namespace {

struct LiveFixture {
    test::FakeService service;
    test::TestContext tc = test::make_test_context(service, kNow);
    test::TempDir data;
    std::shared_ptr<platform::secret::MemorySecretStore> secrets =
        std::make_shared<platform::secret::MemorySecretStore>();
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<platform::events::RecordingSink> events = std::make_shared<platform::events::RecordingSink>();
    std::shared_ptr<platform::runtime::Runtime> runtime = std::make_shared<platform::runtime::Runtime>();
    state::AppHandle app{events, std::make_shared<platform::notify::RecordingNotifier>(), runtime, tc.env, tc.clock,
                         tc.home.path()};

    LiveFixture() {
        tc.env->set("HOME", tc.home.path().string());
        tc.env->set("CODEX_HOME", (tc.home.path() / ".codex").string());
        auto pool = db::init_database(data.path());
        if (!pool) throw std::runtime_error(pool.error().message);
        state = std::make_shared<state::AppState>(std::move(*pool), providers::build_provider_registry(tc.context),
                                                  secrets);
    }
    CommandResult call(std::string_view name, const nlohmann::json& args) {
        for (const auto& spec : billing_commands()) {
            if (spec.name != name) continue;
            return run_command(spec, args, state, app);
        }
        return std::unexpected(std::string("no command"));
    }
};

TEST(ProviderDataCommands, ListAndRefreshWithTheRealStatusAndRefresh) {
    LiveFixture f;
    auto list = f.call("fetch_all_providers", Value::object());
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 9u);
    EXPECT_EQ((*list)[0]["provider_id"], "anthropic");
    EXPECT_EQ((*list)[0]["error"], kNoCredentialError);

    // A stored OpenRouter key: the refresh writes the key record, emits once and
    // the answer is read back from the rows.
    f.service.on("GET", "/api/v1/key", test::Reply::json(200, R"({"data":{"usage_monthly":4.5}})"));
    f.service.on("GET", "/api/v1/credits", test::Reply::json(403, R"({"error":"not a management key"})"));
    ASSERT_TRUE(db::store_credential(f.state->db, *f.secrets, "openrouter", "sk-or-v1-0123456789abcdef"));
    auto card = f.call("refresh_provider", {{"providerId", "openrouter"}});
    ASSERT_TRUE(card.has_value()) << card.error();
    EXPECT_EQ((*card)["billing"]["cost_usd"], 4.5);
    EXPECT_TRUE((*card)["last_fetched_at"].is_string());
    EXPECT_EQ((*card)["credential"]["source"], "应用内已保存");
    EXPECT_EQ((*card)["credential"]["masked_hint"], "sk-or-…cdef");
    EXPECT_EQ(f.events->count("provider-data-updated"), 1u);
    EXPECT_EQ(card->dump().find("sk-or-v1-0123456789abcdef"), std::string::npos);

    auto custom = f.call("refresh_provider", {{"providerId", "custom_3"}});
    ASSERT_FALSE(custom.has_value());
    EXPECT_EQ(custom.error(), kCannotRefreshCustom);
    auto typed = f.call("refresh_provider", {{"providerId", nullptr}});
    ASSERT_FALSE(typed.has_value());
    EXPECT_NE(typed.error().find("providerId"), std::string::npos);

    auto all = f.call("refresh_all_providers", Value::object());
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(f.events->count("provider-data-updated"), 2u);
    EXPECT_EQ(all->size(), 9u);
}

TEST(ProviderDataCommands, FailedRefreshKeepsTheFiguresAndCarriesTheErrorInEveryList) {
    LiveFixture f;
    ASSERT_TRUE(db::store_credential(f.state->db, *f.secrets, "deepseek", "sk-deepseek"));
    f.service.on("GET", "/user/balance",
                 test::Reply::json(200, R"({"is_available":true,"balance_infos":[{"currency":"CNY",)"
                                        R"("total_balance":"110.00","granted_balance":"0","topped_up_balance":"110"}]})"));
    auto good = f.call("refresh_provider", {{"providerId", "deepseek"}});
    ASSERT_TRUE(good.has_value()) << good.error();
    EXPECT_TRUE((*good)["error"].is_null());
    const auto good_time = (*good)["last_fetched_at"];
    const auto good_quotas = (*good)["quotas"];

    f.service.on("GET", "/user/balance", test::Reply::text(503, "busy"));
    auto failed = f.call("refresh_provider", {{"providerId", "deepseek"}});
    ASSERT_TRUE(failed.has_value()) << failed.error();
    EXPECT_EQ((*failed)["error"], "HTTP 503: busy");
    EXPECT_EQ((*failed)["quotas"], good_quotas);
    EXPECT_EQ((*failed)["last_fetched_at"], good_time);

    auto card_in = [](const Value& list) {
        for (const auto& d : list)
            if (d["provider_id"] == "deepseek") return d;
        return Value();
    };
    auto list = f.call("fetch_all_providers", Value::object());
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(card_in(*list)["error"], "HTTP 503: busy");
    auto all = f.call("refresh_all_providers", Value::object());
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(card_in(*all)["error"], "HTTP 503: busy");
    EXPECT_EQ(card_in(*all)["quotas"], good_quotas);
}

}  // namespace
}  // namespace ledgerlark::commands
