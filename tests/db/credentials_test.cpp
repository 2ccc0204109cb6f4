// The credential functions over the in-memory secret store (the Secret Service
// itself is exercised in tests/platform/secret).
#include <gtest/gtest.h>

#include "db/credentials.hpp"
#include "support/db_helpers.hpp"
#include "platform/secret/memory_store.hpp"

namespace ledgerlark::db {
namespace {

using test::count;
using test::exec;
using test::text;

class Credentials : public ::testing::Test {
protected:
    test::TempDir tmp;
    DbPool pool = test::fresh(tmp.path());
    platform::secret::MemorySecretStore secrets;
};

TEST_F(Credentials, StoreTwiceKeepsOneMarkerRowAndTheSecondText) {
    ASSERT_TRUE(store_credential(pool, secrets, "openai", "sk-first").has_value());
    exec(pool, "UPDATE credentials SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
    ASSERT_TRUE(store_credential(pool, secrets, "openai", "  sk-second\n").has_value());

    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM credentials"), 1);
    EXPECT_EQ(text(pool, "SELECT value FROM credentials"), "");
    EXPECT_EQ(text(pool, "SELECT created_at FROM credentials"), "2020-01-01 00:00:00");
    EXPECT_NE(text(pool, "SELECT updated_at FROM credentials"), "2020-01-01 00:00:00");
    EXPECT_EQ(load_credential(pool, secrets, "openai"), "  sk-second\n");
    EXPECT_TRUE(credential_exists(pool, "openai"));
    EXPECT_FALSE(credential_exists(pool, "OpenAI"));
}

TEST_F(Credentials, ClearTextRowIsReadThenMovedOut) {
    exec(pool, "INSERT INTO credentials (provider_id, value) VALUES ('deepseek', 'sk-legacy')");
    EXPECT_EQ(load_credential(pool, secrets, "deepseek"), "sk-legacy");
    ASSERT_TRUE(store_credential(pool, secrets, "deepseek", "sk-new").has_value());
    EXPECT_EQ(text(pool, "SELECT value FROM credentials WHERE provider_id = 'deepseek'"), "");
    EXPECT_EQ(secrets.peek("deepseek"), "sk-new");
    EXPECT_EQ(load_credential(pool, secrets, "deepseek"), "sk-new");
}

TEST_F(Credentials, SecretStoreFailureLeavesTheTableAlone) {
    exec(pool, "INSERT INTO credentials (provider_id, value) VALUES ('kimi', 'sk-legacy')");
    secrets.fail_with("Secret Service (org.freedesktop.secrets) store failed: not provided");
    auto r = store_credential(pool, secrets, "kimi", "sk-new");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("Secret Service"), std::string::npos);
    EXPECT_EQ(text(pool, "SELECT value FROM credentials WHERE provider_id = 'kimi'"), "sk-legacy");
    EXPECT_FALSE(store_credential(pool, secrets, "zhipu", "k").has_value());
    EXPECT_FALSE(credential_exists(pool, "zhipu"));
    // Reading a clear row needs no secret store; a marker row does.
    EXPECT_EQ(load_credential(pool, secrets, "kimi"), "sk-legacy");
    secrets.fail_with(std::nullopt);
    ASSERT_TRUE(store_credential(pool, secrets, "zhipu", "k").has_value());
    secrets.fail_with("broken");
    EXPECT_EQ(load_credential(pool, secrets, "zhipu"), std::nullopt);
    EXPECT_EQ(read_credential(pool, secrets, "zhipu").error(), "broken");
    // The row went first and is put back when the item cannot be removed.
    EXPECT_FALSE(remove_credential(pool, secrets, "zhipu").has_value());
    EXPECT_TRUE(credential_exists(pool, "zhipu"));
    EXPECT_FALSE(remove_credential(pool, secrets, "kimi").has_value());
    EXPECT_EQ(text(pool, "SELECT value FROM credentials WHERE provider_id = 'kimi'"), "sk-legacy");
    secrets.fail_with(std::nullopt);
    EXPECT_EQ(load_credential(pool, secrets, "zhipu"), "k");
}

TEST_F(Credentials, ARowThatCannotBeWrittenTakesTheNewItemBackOut) {
    exec(pool,
         "CREATE TRIGGER refuse BEFORE INSERT ON credentials BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    auto r = store_credential(pool, secrets, "deepseek", "sk-new");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("refused by test"), std::string::npos);
    EXPECT_FALSE(credential_exists(pool, "deepseek"));
    EXPECT_EQ(secrets.peek("deepseek"), std::nullopt);
}

TEST_F(Credentials, MissingItemAndRemoval) {
    ASSERT_TRUE(store_credential(pool, secrets, "cursor", "tok").has_value());
    EXPECT_EQ(read_credential(pool, secrets, "cursor").value(), "tok");
    secrets.erase("cursor");  // deleted outside the application
    EXPECT_TRUE(credential_exists(pool, "cursor"));
    EXPECT_EQ(load_credential(pool, secrets, "cursor"), std::nullopt);
    // A row without its item is an error of its own, naming the provider.
    auto missing = read_credential(pool, secrets, "cursor");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("saved key for cursor is missing from the Secret Service"), std::string::npos);
    EXPECT_EQ(read_credential(pool, secrets, "kimi").value(), std::nullopt);

    ASSERT_TRUE(store_credential(pool, secrets, "anthropic", "sk-ant").has_value());
    ASSERT_TRUE(remove_credential(pool, secrets, "anthropic").has_value());
    EXPECT_EQ(load_credential(pool, secrets, "anthropic"), std::nullopt);
    EXPECT_FALSE(credential_exists(pool, "anthropic"));
    EXPECT_EQ(secrets.peek("anthropic"), std::nullopt);
    EXPECT_TRUE(remove_credential(pool, secrets, "never-stored").has_value());

    // An item without a row is never read.
    ASSERT_TRUE(secrets.store("openrouter", "orphan").has_value());
    EXPECT_EQ(load_credential(pool, secrets, "openrouter"), std::nullopt);
}

TEST_F(Credentials, BrokenDatabaseReadsAsNothing) {
    ASSERT_TRUE(store_credential(pool, secrets, "openai", "sk").has_value());
    exec(pool, "DROP TABLE credentials");
    EXPECT_EQ(load_credential(pool, secrets, "openai"), std::nullopt);
    EXPECT_FALSE(credential_exists(pool, "openai"));
    auto r = store_credential(pool, secrets, "openai", "sk2");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("no such table: credentials"), std::string::npos);
    EXPECT_FALSE(remove_credential(pool, secrets, "openai").has_value());
}

}  // namespace
}  // namespace ledgerlark::db
