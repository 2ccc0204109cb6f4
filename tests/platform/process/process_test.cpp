#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "platform/process/child.hpp"
#include "platform/process/communicate.hpp"
#include "platform/process/find_executable.hpp"
#include "platform/process/signals.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace ledgerlark::platform::process {
namespace {

using test::eventually;
using test::TempDir;
using test::write_script;
using namespace std::chrono_literals;

constexpr size_t kMiB = 1024 * 1024;

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ignore_sigpipe(); }

    static Child start(std::vector<std::string> args, Stdio in = Stdio::pipe, Stdio out = Stdio::pipe,
                       Stdio err = Stdio::pipe) {
        auto child = spawn({.program = "/bin/sh", .args = std::move(args), .in = in, .out = out, .err = err});
        EXPECT_TRUE(child.has_value()) << child.error();
        return std::move(*child);
    }

    // A zombie still has a /proc entry; a reaped child has none.
    static bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }
};

TEST_F(ProcessTest, ArgumentsArriveUnchangedWithoutAShell) {
    auto child = start({"-c", "printf '%s|' \"$@\"", "sh", "a b", "$(id)", "*", ""});
    auto out = communicate(child, "");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->out, "a b|$(id)|*||");
    EXPECT_TRUE(out->status.success());
}

TEST_F(ProcessTest, OneMebibyteThroughStdinAndOutOnBothStreams) {
    // tee copies its input to both output streams while it is still being written.
    auto child = start({"-c", "tee /dev/stderr"});
    const std::string input(kMiB, 'k');
    auto out = communicate(child, input, 60s);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->out, input);
    EXPECT_EQ(out->err, input);
    EXPECT_TRUE(out->status.success());
}

TEST_F(ProcessTest, ExitStatusAndSignalAreReported) {
    auto exited = start({"-c", "echo oops >&2; exit 3"});
    auto a = communicate(exited, "");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status.code, 3);
    EXPECT_EQ(a->err, "oops\n");
    EXPECT_FALSE(a->status.success());

    auto killed = start({"-c", "kill -9 $$"});
    auto b = communicate(killed, "");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status.signal, 9);
    EXPECT_FALSE(b->status.success());
}

TEST_F(ProcessTest, ChildThatExitsWithoutReadingGivesAWriteErrorNotSigpipe) {
    auto child = start({"-c", "exit 0"});
    const pid_t pid = child.pid();
    auto out = communicate(child, std::string(kMiB, 'x'));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CommunicateFailure::write);
    EXPECT_EQ(out.error().message, system_error_text(EPIPE));
    child = Child();  // not waited for: the reaper collects it
    EXPECT_TRUE(eventually([&] { return gone(pid); }));
}

TEST_F(ProcessTest, WaitForTimesOutThenKillIsCollected) {
    auto child = start({"-c", "sleep 30"}, Stdio::null, Stdio::null, Stdio::null);
    auto early = child.wait_for(100ms);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->has_value());
    child.kill(SIGKILL);
    auto late = child.wait_for(10s);
    ASSERT_TRUE(late && late->has_value());
    EXPECT_EQ((*late)->signal, SIGKILL);

    auto slow = start({"-c", "sleep 30"});
    auto out = communicate(slow, "", 100ms);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CommunicateFailure::timeout);
    slow.kill(SIGKILL);
}

TEST_F(ProcessTest, ChildrenNobodyWaitsForAreReaped) {
    pid_t quick, later;
    {
        auto a = start({"-c", "exit 0"}, Stdio::null, Stdio::null, Stdio::null);
        quick = a.pid();
        auto b = start({"-c", "sleep 0.5"}, Stdio::null, Stdio::null, Stdio::null);
        later = b.pid();
        b.detach();
    }
    EXPECT_TRUE(eventually([&] { return gone(quick); }));
    EXPECT_TRUE(eventually([&] { return gone(later); }));
}

TEST_F(ProcessTest, ChildGetsDefaultSigpipeAndNoOtherChildsPipes) {
    auto holder = start({"-c", "cat"});
    const int held = holder.stdin_pipe().get();
    auto probe = start({"-c", "grep SigIgn /proc/self/status; ls /proc/self/fd"});
    auto out = communicate(probe, "");
    ASSERT_TRUE(out);
    // SIGPIPE is signal 13: bit 0x1000 of the ignored mask.
    const auto pos = out->out.find("SigIgn:");
    ASSERT_NE(pos, std::string::npos);
    const auto mask = std::stoull(out->out.substr(pos + 7), nullptr, 16);
    EXPECT_EQ(mask & 0x1000u, 0u);
    EXPECT_EQ(out->out.find("\n" + std::to_string(held) + "\n"), std::string::npos) << out->out;
    holder.stdin_pipe().reset();
    EXPECT_TRUE(communicate(holder, ""));
}

TEST_F(ProcessTest, SpawnFailureIsTheSystemText) {
    auto child = spawn({.program = "/nonexistent/tool"});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), system_error_text(ENOENT));
}

TEST(FindInPath, RegularExecutableFilesOnlyInOrder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a/tool");  // a directory of that name
    write_script(dir / "b/tool", "exit 0");
    ::chmod((dir / "b/tool").c_str(), 0644);  // not executable
    write_script(dir / "c/real", "exit 0");
    std::filesystem::create_directories(dir / "d");
    std::filesystem::create_symlink(dir / "c/real", dir / "d/tool");
    write_script(dir / "e/tool", "exit 0");

    const std::string entries = (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "d").string() +
                                ":" + (dir / "e").string();
    EXPECT_EQ(find_in_path(entries, "tool"), dir / "d/tool");
    EXPECT_EQ(find_in_path((dir / "a").string(), "tool"), std::nullopt);
    EXPECT_EQ(find_in_path("", "tool"), std::nullopt);
}

}  // namespace
}  // namespace ledgerlark::platform::process
