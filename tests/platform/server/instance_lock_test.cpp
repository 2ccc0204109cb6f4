#include "platform/server/instance_lock.hpp"
#include "platform/server/server_info.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "support/temp_dir.hpp"

namespace ledgerlark::platform::server {
namespace {

namespace fs = std::filesystem;

// flock conflicts between open file descriptions of one process too, so a
// second acquire here stands for a second program.
TEST(InstanceLock, SecondHolderIsRefusedWithTheFirstsPidAndAddress) {
    test::TempDir root;
    const fs::path data = root / "share" / "com.ledgerlark.app";
    {
        auto first = InstanceLock::acquire(data, 4242);
        ASSERT_TRUE(first.has_value()) << first.error().message;
        struct stat st {};
        ASSERT_EQ(::stat(data.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((data / kInstanceLockFileName).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        auto starting = InstanceLock::acquire(data, 5151);
        ASSERT_FALSE(starting.has_value());
        ASSERT_TRUE(starting.error().holder.has_value());
        EXPECT_EQ(starting.error().holder->pid, 4242);
        EXPECT_EQ(starting.error().message,
                  "Ledgerlark already runs on the data folder " + data.string() + ": process 4242, still starting");

        ASSERT_TRUE(first->record_address("http://127.0.0.1:40123"));
        auto serving = InstanceLock::acquire(data, 5151);
        ASSERT_FALSE(serving.has_value());
        EXPECT_EQ(serving.error().message, "Ledgerlark already runs on the data folder " + data.string() +
                                               ": process 4242, serving on http://127.0.0.1:40123");
    }
    // The holder is gone (as when a program ends, however it ends): the next
    // start takes the lock and the file names it alone.
    auto next = InstanceLock::acquire(data, 5151);
    ASSERT_TRUE(next.has_value()) << next.error().message;
    std::ifstream in(data / kInstanceLockFileName);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "pid=5151\n");
}

// The folder is what is locked: with the holder's file removed or replaced, a
// second acquire is still refused, and leaves the file as it found it.
TEST(InstanceLock, TheFolderStaysLockedWhateverBecomesOfTheFile) {
    test::TempDir root;
    const fs::path data = root / "com.ledgerlark.app";
    auto first = InstanceLock::acquire(data, 4242);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    const fs::path file = data / kInstanceLockFileName;
    const std::string unnamed = "Ledgerlark already runs on the data folder " + data.string();

    fs::remove(file);
    auto removed = InstanceLock::acquire(data, 5151);
    ASSERT_FALSE(removed.has_value());
    EXPECT_TRUE(removed.error().holder.has_value());
    EXPECT_EQ(removed.error().message, unnamed);
    EXPECT_FALSE(fs::exists(file));

    std::ofstream(file) << "pid=7\n";
    auto replaced = InstanceLock::acquire(data, 5151);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().message, unnamed + ": process 7, still starting");
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "pid=7\n");
}

// Without XDG_RUNTIME_DIR server.json lives in the data folder, whose flock the
// holder keeps: writing and removing it there must not wait on that lock.
TEST(InstanceLock, ServerJsonInTheLockedFolderIsWrittenAndRemoved) {
    test::TempDir root;
    const fs::path data = root / "com.ledgerlark.app";
    auto held = InstanceLock::acquire(data, 4242);
    ASSERT_TRUE(held.has_value()) << held.error().message;
    auto written = std::async(std::launch::async, [&] { return write_server_info(data, "http://127.0.0.1:1", "ab"); });
    ASSERT_EQ(written.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "waits on the folder's lock";
    ASSERT_TRUE(written.get().has_value());
    ASSERT_TRUE(remove_server_info(data / kServerInfoFileName, "ab").has_value());
    EXPECT_FALSE(fs::exists(data / kServerInfoFileName));
}

// A folder that cannot be made says so, and nothing about a database.
TEST(InstanceLock, AFolderThatCannotBeMadeIsNamed) {
    test::TempDir root;
    std::ofstream(root / "file") << "x";
    auto refused = InstanceLock::acquire(root / "file" / "com.ledgerlark.app", 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().holder.has_value());
    EXPECT_EQ(refused.error().message,
              "Cannot open the data folder " + (root / "file" / "com.ledgerlark.app").string() + ": Not a directory");
}

TEST(InstanceLock, SomethingElseInThePlaceOfTheFileIsRefused) {
    test::TempDir root;
    const fs::path elsewhere = root / "elsewhere";
    std::ofstream(elsewhere) << "keep";
    fs::create_directory(root / "link");
    fs::create_symlink(elsewhere, root / "link" / kInstanceLockFileName);
    fs::create_directory(root / "fifo");
    ASSERT_EQ(::mkfifo((root / "fifo" / kInstanceLockFileName).c_str(), 0600), 0);
    for (const char* dir : {"link", "fifo"}) {
        auto refused = InstanceLock::acquire(root / dir, 1);
        ASSERT_FALSE(refused.has_value()) << dir;
        EXPECT_FALSE(refused.error().holder.has_value()) << dir;
        EXPECT_TRUE(refused.error().message.starts_with("Cannot lock the data folder")) << refused.error().message;
    }
    std::ifstream in(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST(InstanceLock, HolderReadsOnlyCompleteLinesAndLoopbackAddresses) {
    struct Case {
        const char* text;
        std::optional<long> pid;
        const char* url;
    };
    const Case cases[] = {
        {"pid=12\nurl=http://127.0.0.1:8080\n", 12, "http://127.0.0.1:8080"},
        {"pid=12\nurl=http://127.0.0.1:80", 12, ""},   // the address still being written
        {"pid=1", std::nullopt, ""},                     // the pid still being written
        {"", std::nullopt, ""},
        {"pid=-3\npid=x\npid=7z\n", std::nullopt, ""},
        {"pid=9\nurl=http://example.com:80\n", 9, ""},
        {"pid=9\nurl=http://127.0.0.1:80\x1b[2J\n", 9, ""},
    };
    for (const auto& c : cases) {
        const auto holder = parse_lock_holder(c.text);
        EXPECT_EQ(holder.pid, c.pid) << c.text;
        EXPECT_EQ(holder.url, c.url) << c.text;
    }
}

}  // namespace
}  // namespace ledgerlark::platform::server
