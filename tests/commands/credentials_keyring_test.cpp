// Saves and deletes of one provider's key from many threads at once, against the
// real Secret Service: afterwards the marker row exists exactly when the keyring
// holds the key, and the key is one that a save answered ok for.
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "commands/credentials.hpp"
#include "db/credentials.hpp"
#include "platform/secret/libsecret_store.hpp"
#include "support/db_helpers.hpp"

namespace ledgerlark::commands {
namespace {

TEST(CredentialCommandsKeyring, ConcurrentSavesAndDeletesLeaveRowAndKeyringAgreeing) {
    test::TempDir tmp;
    const auto& keyring = platform::secret::system_secret_store();
    auto secrets = std::shared_ptr<const platform::secret::SecretStore>(&keyring, [](const auto*) {});
    state::AppState state(test::fresh(tmp.path()), nullptr, secrets);
    const std::string id = "deepseek";
    (void)keyring.remove(id);

    constexpr int kRounds = 12;
    constexpr int kThreads = 6;
    for (int round = 0; round < kRounds; ++round) {
        std::barrier start(kThreads);
        std::mutex saved_mutex;
        std::set<std::string> saved_ok;
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const std::string key = "sk-deepseek-round" + std::to_string(round) + "-thread" + std::to_string(t);
                start.arrive_and_wait();
                // Every other thread deletes; the rest save.
                if (t % 2 == 0) {
                    auto r = save_credential(state, id, key);
                    ASSERT_TRUE(r.has_value()) << r.error();
                    std::lock_guard lock(saved_mutex);
                    saved_ok.insert(key);
                } else {
                    auto r = delete_credential(state, id);
                    ASSERT_TRUE(r.has_value()) << r.error();
                }
            });
        }
        threads.clear();

        const bool row = db::credential_exists(state.db, id);
        auto item = keyring.load(id);
        ASSERT_TRUE(item.has_value()) << item.error();
        EXPECT_EQ(row, item->has_value()) << "round " << round;
        if (*item) EXPECT_TRUE(saved_ok.contains(**item)) << **item;
        auto read = db::read_credential(state.db, keyring, id);
        ASSERT_TRUE(read.has_value()) << "round " << round << ": " << read.error();
        EXPECT_EQ(*read, *item);
    }
    ASSERT_TRUE(delete_credential(state, id).has_value());
    EXPECT_EQ(keyring.load(id).value(), std::nullopt);
}

}  // namespace
}  // namespace ledgerlark::commands
