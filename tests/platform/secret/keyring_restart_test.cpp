// A keyring daemon that ends while the program runs and a new one that starts
// on the same bus: the first save, read and delete after each restart goes
// through, on a new connection, instead of failing on the old daemon's session.
// Runs on a private bus of its own with daemons it starts and ends itself, so
// the session's keyring (and the tests using it) are never touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "db/credentials.hpp"
#include "platform/notify/private_bus.hpp"
#include "platform/secret/libsecret_store.hpp"
#include "support/db_helpers.hpp"
#include "support/files.hpp"

extern char** environ;

namespace ledgerlark::platform::secret {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr std::string_view kPassword = "ll-restart-test";

// One gnome-keyring-daemon in the foreground, its login keyring unlocked with
// the test's password (the same keyring file each time, under XDG_DATA_HOME).
class KeyringDaemon {
public:
    KeyringDaemon() {
        int in[2];
        if (::pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("/usr/bin/gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                        const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        (void)!::write(in[1], kPassword.data(), kPassword.size());
        ::close(in[1]);
        running_ = pid_ > 0 && test::eventually([] { return test::PrivateBus::name_has_owner(kSecretsName); });
    }
    ~KeyringDaemon() { end(); }
    bool running() const { return running_; }

    // Ends the daemon and waits until its name has left the bus.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        test::eventually([] { return !test::PrivateBus::name_has_owner(kSecretsName); });
    }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

TEST(KeyringRestart, EachCallAfterARestartGoesThroughOnANewConnection) {
    test::TempDir tmp;
    // The daemons keep their keyring here, never in the session's folders.
    ::setenv("XDG_DATA_HOME", (tmp.path() / "share").c_str(), 1);
    // Stopped however the test ends: a bus daemon left running would hold the
    // test's output open.
    struct BusStop {
        ~BusStop() { test::PrivateBus::stop(); }
    } bus_stop;
    ASSERT_TRUE(test::PrivateBus::start());
    auto pool = test::fresh(tmp.path() / "data");
    const LibsecretStore store;
    const std::string id = "deepseek";

    auto daemon = std::make_unique<KeyringDaemon>();
    ASSERT_TRUE(daemon->running());
    ASSERT_TRUE(db::store_credential(pool, store, id, "sk-before-restarts").has_value());
    auto restart = [&] {
        daemon.reset();
        daemon = std::make_unique<KeyringDaemon>();
        ASSERT_TRUE(daemon->running());
    };

    // A refresh's read first.
    restart();
    auto read = db::read_credential(pool, store, id);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, "sk-before-restarts");

    // A save first: the key is replaced, not lost.
    restart();
    auto saved = db::store_credential(pool, store, id, "sk-after-a-restart");
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(store.load(id).value(), "sk-after-a-restart");

    // A delete first: row and item both gone.
    restart();
    auto removed = db::remove_credential(pool, store, id);
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    EXPECT_FALSE(db::credential_exists(pool, id));
    EXPECT_EQ(store.load(id).value(), std::nullopt);

    // With no daemon at all the call still fails, naming the service.
    daemon.reset();
    auto nobody = store.store(id, "sk-nobody-listens");
    ASSERT_FALSE(nobody.has_value());
    EXPECT_NE(nobody.error().find("Secret Service (org.freedesktop.secrets) store failed"), std::string::npos)
        << nobody.error();
}

}  // namespace
}  // namespace ledgerlark::platform::secret
