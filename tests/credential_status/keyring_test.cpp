// The status of a credential kept in the real Secret Service.
#include <gtest/gtest.h>

#include "support/fake_home.hpp"
#include "credential_status/credential_status.hpp"
#include "credential_status/mask_secret.hpp"
#include "db/credentials.hpp"
#include "support/db_helpers.hpp"
#include "platform/secret/libsecret_store.hpp"

using namespace ledgerlark;

TEST(CredentialStatusKeyring, StoredInTheSecretServiceShowsOnlyItsMask) {
    test::FakeHome m;
    test::TempDir tmp;
    auto pool = test::fresh(tmp.path());
    const auto& secrets = platform::secret::system_secret_store();
    constexpr const char* kKey = "sk-kimi-keyring-credential";
    ASSERT_TRUE(db::store_credential(pool, secrets, "kimi", kKey).has_value());

    const auto st = credential_status::build_credential_status(pool, secrets, "kimi", m.env(), m.path());
    EXPECT_TRUE(st.app_saved);
    EXPECT_FALSE(st.auto_detected);
    EXPECT_EQ(st.source, "应用内已保存");
    EXPECT_EQ(st.masked_hint, credential_status::mask_secret(kKey));

    ASSERT_TRUE(db::remove_credential(pool, secrets, "kimi").has_value());
    const auto after = credential_status::build_credential_status(pool, secrets, "kimi", m.env(), m.path());
    EXPECT_EQ(after, providers::blank_credential_status("kimi"));
}
