// Key changes under the faults a desktop sees, against the real Secret Service
// (gnome-keyring on the test session's bus): a database busy during a
// replacement, a change made while the start-up search still runs, a coding
// tool that renews its login while the program runs, and a blank key. Each
// case uses providers of its own, so cases running side by side never share a
// keyring item.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "auto_detect/credential_search.hpp"
#include "commands/billing_commands.hpp"
#include "commands/credentials.hpp"
#include "credential_status/mask_secret.hpp"
#include "db/credentials.hpp"
#include "platform/events/recording_sink.hpp"
#include "platform/notify/notifier.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/secret/libsecret_store.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "scheduler/refresh.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "support/db_helpers.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::commands {
namespace {

// The program's parts over the real keyring, the clients pointed at a fake
// service that records every request, and a handle without a runtime (the
// start-up saves run on the caller's thread).
struct KeyringFixture {
    test::FakeService service;
    test::TestContext tc = test::make_test_context(service);
    test::TempDir data;
    const platform::secret::SecretStore& keyring = platform::secret::system_secret_store();
    std::shared_ptr<state::AppState> state;
    state::AppHandle app{std::make_shared<platform::events::RecordingSink>(),
                         std::make_shared<platform::notify::RecordingNotifier>(), nullptr, tc.env, tc.clock,
                         tc.home.path()};
    std::vector<std::string> ids;

    explicit KeyringFixture(std::vector<std::string> providers) : ids(std::move(providers)) {
        tc.env->set("HOME", tc.home.path().string());
        state = std::make_shared<state::AppState>(
            test::fresh(data.path()), providers::build_provider_registry(tc.context),
            std::shared_ptr<const platform::secret::SecretStore>(&keyring, [](const auto*) {}));
        for (const auto& id : ids) (void)keyring.remove(id);
    }
    ~KeyringFixture() {
        for (const auto& id : ids) (void)keyring.remove(id);
    }
    void store(const std::string& id, const std::string& key) const {
        auto r = db::store_credential(state->db, keyring, id, key);
        ASSERT_TRUE(r.has_value()) << r.error().message;
    }
    std::filesystem::path db_file() const { return data.path() / "com.ledgerlark.app" / "data.db"; }
    std::optional<std::string> item(const std::string& id) const { return keyring.load(id).value(); }
    // The Authorization header of the last request to `path`.
    std::string sent(std::string_view path) const {
        std::string last;
        for (const auto& r : service.requests())
            if (r.path == path) last = r.header("Authorization").value_or("");
        return last;
    }
};

// While another program holds the write lock past the busy wait, a replaced
// key stays as it was, both for the user's save and for the start-up save of a
// found key; the key row then shows the found key the refreshes use, with the
// save's error.
TEST(CredentialFaultsKeyring, ABusyDatabaseLeavesTheReplacedKeyAsItWas) {
    KeyringFixture f({"openai", "zhipu"});
    // Saved in an earlier run.
    f.store("openai", "sk-openai-saved-first");
    f.store("zhipu", "zhipu-saved-first-key");

    auto other = db::Connection::open(f.db_file(), db::OpenMode::read_write_create);
    ASSERT_TRUE(other.has_value()) << other.error().message;
    ASSERT_TRUE((*other)->execute_script("BEGIN IMMEDIATE").has_value());

    const std::string found = "zhipu-found-on-this-machine-key";
    std::jthread start_up([&] {
        scheduler::auto_save_detected_credentials(f.app, f.state,
                                                  [&] { return auto_detect::Finds(auto_detect::DetectedCredentials{{"zhipu", found}}); });
    });
    auto replaced = save_credential(*f.state, "openai", "sk-openai-typed-while-busy");
    start_up.join();
    ASSERT_TRUE((*other)->execute_script("ROLLBACK").has_value());

    ASSERT_FALSE(replaced.has_value());
    EXPECT_NE(replaced.error().find("database is locked"), std::string::npos) << replaced.error();
    EXPECT_EQ(f.item("openai"), "sk-openai-saved-first");
    EXPECT_EQ(db::read_credential(f.state->db, f.keyring, "openai").value(), "sk-openai-saved-first");

    EXPECT_EQ(f.item("zhipu"), "zhipu-saved-first-key");
    EXPECT_EQ(f.state->found_keys.key_in_use("zhipu"), found);
    const auto row = credential_status_of(*f.state, f.app, "zhipu");
    EXPECT_FALSE(row.app_saved);
    EXPECT_TRUE(row.auto_detected);
    EXPECT_EQ(row.masked_hint, credential_status::mask_secret(found));
    ASSERT_TRUE(row.save_error.has_value());
    EXPECT_NE(row.save_error->find("database is locked"), std::string::npos) << *row.save_error;

    // Once the database is free, the user's save goes through and stands.
    ASSERT_TRUE(save_credential(*f.state, "zhipu", "zhipu-typed-after-key").has_value());
    const auto saved = credential_status_of(*f.state, f.app, "zhipu");
    EXPECT_TRUE(saved.app_saved);
    EXPECT_EQ(saved.masked_hint, credential_status::mask_secret("zhipu-typed-after-key"));
    EXPECT_FALSE(saved.save_error.has_value());
}

// A save and a delete answered while the start-up search still runs (as with
// large shell start-up files) stand: the search's finds are neither saved over
// them nor used.
TEST(CredentialFaultsKeyring, AChangeDuringASlowStartUpSearchStands) {
    KeyringFixture f({"anthropic", "cursor"});
    f.store("cursor", "cursor-token-of-an-earlier-run");

    std::latch searching(1), release(1);
    std::jthread start_up([&] {
        scheduler::auto_save_detected_credentials(f.app, f.state, [&] {
            searching.count_down();
            release.wait();
            return auto_detect::Finds(
                {{"anthropic", "sk-ant-found-in-a-shell-file"}, {"cursor", "cursor-token-found-on-machine"}});
        });
    });
    searching.wait();
    ASSERT_TRUE(save_credential(*f.state, "anthropic", "sk-ant-typed-during-the-search").has_value());
    ASSERT_TRUE(delete_credential(*f.state, "cursor").has_value());
    release.count_down();
    start_up.join();

    EXPECT_EQ(f.item("anthropic"), "sk-ant-typed-during-the-search");
    EXPECT_EQ(f.state->found_keys.key_in_use("anthropic"), std::nullopt);
    EXPECT_EQ(credential_status_of(*f.state, f.app, "anthropic").masked_hint,
              credential_status::mask_secret("sk-ant-typed-during-the-search"));
    EXPECT_EQ(f.item("cursor"), std::nullopt);
    EXPECT_FALSE(db::credential_exists(f.state->db, "cursor"));
    EXPECT_EQ(f.state->found_keys.key_in_use("cursor"), std::nullopt);

    // A re-scan started after those changes stores its finds again.
    platform::runtime::Runtime runtime;
    const auto began = f.state->found_keys.search_begins();
    auto rescan = run_auto_detect_all(
        runtime.spawn_blocking([] { return auto_detect::Finds(auto_detect::DetectedCredentials{{"anthropic", "sk-ant-found-by-a-rescan"}}); }), began,
        *f.state, [](const auto&) {});
    ASSERT_TRUE(rescan.has_value()) << rescan.error();
    EXPECT_EQ(f.item("anthropic"), "sk-ant-found-by-a-rescan");
}

// A login a coding tool keeps in its own file and renews there: the refresh
// after the renewal sends the new token, not the one found (and saved) at start.
TEST(CredentialFaultsKeyring, ATokenTheToolRenewsIsUsedAtTheNextRefresh) {
    KeyringFixture f({"claude_code", "opencode"});
    struct Case {
        const char* id;
        const char* path;  // the service's path that carries the key
        std::function<void(const std::string&)> write;
        std::string first, renewed;
    } cases[] = {
        {"claude_code", "/api/oauth/usage", [&](const std::string& t) { f.tc.home.claude_token(t); },
         "sk-ant-oat01-first-login-token-0001", "sk-ant-oat01-renewed-token-00002"},
        {"opencode", "/zen/v1/models",
         [&](const std::string& t) { f.tc.home.opencode_auth(R"({"opencode": {"type": "api", "key": ")" + t + "\"}}"); },
         "oc-first-key-in-auth-json-000001", "oc-renewed-key-in-auth-json-0002"},
    };
    for (const auto& c : cases) c.write(c.first);
    scheduler::auto_save_detected_credentials(f.app, f.state, [&] {
        return auto_detect::auto_detect_all(*f.tc.env, f.tc.home.path());
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(f.item(c.id), c.first);  // saved at start
        scheduler::refresh_one_provider(f.app, *f.state, c.id, scheduler::Emit::no);
        EXPECT_EQ(f.sent(c.path), "Bearer " + c.first);

        c.write(c.renewed);  // same length: only the file's times and contents change
        scheduler::refresh_one_provider(f.app, *f.state, c.id, scheduler::Emit::no);
        EXPECT_EQ(f.sent(c.path), "Bearer " + c.renewed);
        EXPECT_EQ(credential_status_of(*f.state, f.app, c.id).masked_hint, credential_status::mask_secret(c.renewed));
    }
}

// A blank key is refused before the keyring is touched.
TEST(CredentialFaultsKeyring, ABlankKeyIsRefusedAndTheSavedOneKept) {
    KeyringFixture f({"codex"});
    ASSERT_TRUE(save_credential(*f.state, "codex", "sk-codex-key-saved-before").has_value());
    for (const char* blank : {"", "   ", "\u3000"}) {
        auto r = save_credential(*f.state, "codex", blank);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), kCredentialBlank);
    }
    EXPECT_EQ(f.item("codex"), "sk-codex-key-saved-before");
}

}  // namespace
}  // namespace ledgerlark::commands
