// The Secret Service store and the credential functions over the real service
// (gnome-keyring on a private session bus, see scripts/with-keyring.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "db/credentials.hpp"
#include "db/init.hpp"
#include "platform/secret/libsecret_store.hpp"
#include "support/temp_dir.hpp"

namespace ledgerlark::platform::secret {
namespace {

// Account names unique to this run, so a leftover item never decides a test.
std::string account(const std::string& name) { return "lltest-" + std::to_string(::getpid()) + "-" + name; }

TEST(LibsecretStore, StoreReplaceLoadRemove) {
    LibsecretStore store;
    const auto a = account("a");
    const auto b = account("b");
    ASSERT_EQ(store.load(a).value(), std::nullopt);
    ASSERT_TRUE(store.store(a, "first").has_value());
    ASSERT_TRUE(store.store(a, "sk-ü \t second").has_value());
    ASSERT_TRUE(store.store(b, "other").has_value());
    EXPECT_EQ(store.load(a).value(), "sk-ü \t second");
    EXPECT_EQ(store.load(b).value(), "other");

    ASSERT_TRUE(store.remove(a).has_value());
    EXPECT_EQ(store.load(a).value(), std::nullopt);
    EXPECT_EQ(store.load(b).value(), "other");
    EXPECT_TRUE(store.remove(a).has_value());  // nothing left to remove
    ASSERT_TRUE(store.remove(b).has_value());
}

TEST(LibsecretStore, RefusesWhatItCannotStoreFaithfully) {
    LibsecretStore store;
    auto r = store.store(account("nul"), std::string_view("a\0b", 3));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(store.load(account("nul")).value(), std::nullopt);
}

// In a fresh process whose session bus cannot be reached, storing fails with an
// error naming the Secret Service; nothing falls back to clear text.
TEST(LibsecretStore, NoSecretServiceIsAClearError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ll-no-bus", 1);
            LibsecretStore store;
            auto r = store.store(account("nobus"), "secret");
            std::fprintf(stderr, "%s\n", r ? "stored" : r.error().c_str());
            std::_Exit(r ? 0 : 3);
        },
        ::testing::ExitedWithCode(3), "Secret Service \\(org.freedesktop.secrets\\) store failed");
}

TEST(SecretServiceCredentials, RoundTripThroughTheDatabase) {
    const test::TempDir tmp;
    const std::filesystem::path& dir = tmp.path();
    {
        auto pool = db::init_database(dir / "data");
        ASSERT_TRUE(pool.has_value()) << pool.error().message;
        const auto& store = system_secret_store();
        // The provider id is the account; use a real one and clean up after.
        const std::string id = "openrouter";
        (void)store.remove(id);

        ASSERT_TRUE(pool->execute("INSERT INTO credentials (provider_id, value) VALUES (?, ?)", id, "sk-or-clear"));
        EXPECT_EQ(db::load_credential(*pool, store, id), "sk-or-clear");
        ASSERT_TRUE(db::store_credential(*pool, store, id, "sk-or-v1-moved").has_value());
        auto marker = pool->fetch_optional("SELECT value FROM credentials WHERE provider_id = ?",
                                           [](const db::Statement& s) { return s.text(0); }, id);
        EXPECT_EQ(**marker, "");
        EXPECT_EQ(store.load(id).value(), "sk-or-v1-moved");
        EXPECT_EQ(db::load_credential(*pool, store, id), "sk-or-v1-moved");

        ASSERT_TRUE(store.remove(id).has_value());  // deleted outside the application
        EXPECT_TRUE(db::credential_exists(*pool, id));
        EXPECT_EQ(db::load_credential(*pool, store, id), std::nullopt);

        ASSERT_TRUE(db::store_credential(*pool, store, id, "again").has_value());
        ASSERT_TRUE(db::remove_credential(*pool, store, id).has_value());
        EXPECT_FALSE(db::credential_exists(*pool, id));
        EXPECT_EQ(store.load(id).value(), std::nullopt);
    }
}

}  // namespace
}  // namespace ledgerlark::platform::secret
