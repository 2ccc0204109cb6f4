#include "platform/opener/opener.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>


#include "platform/process/signals.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace ledgerlark::platform::opener {
namespace {

using test::read_file;
using test::TempDir;
using test::write_script;
using namespace std::chrono_literals;

TEST(OpenerScope, OnlyTheFourSchemesPass) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://auth.example.com/codex/device", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"http://127.0.0.1:8080/x", true},
        {"mailto:someone@example.com", true},
        {"TeL:+15550100", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https:/one-slash", false},
        {"ftp://example.com", false},
        {" https://leading-space", false},
        {"-https://option", false},
        {"", false},
        {std::string_view("https://ok.example\0.evil.example", 32), false},
        {"https://example.com/\r\nX-Injected: 1", false},
        {"https://example.com/\x1b[2J", false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\tx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_scope(c.url).has_value(), c.allowed) << c.url;
}

class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        process::ignore_sigpipe();
        env_.set("PATH", (dir_ / "bin").string());
    }
    // A fake xdg-open that records its arguments, one per line, then runs `tail`.
    void fake_opener(std::string_view tail = "exit 0") {
        write_script(dir_ / "bin/xdg-open",
                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir_ / "args").string() + "'\n" +
                         std::string(tail));
    }
    std::string received() const { return read_file(dir_ / "args"); }

    TempDir dir_;
    MapEnvironment env_;
};

TEST_F(OpenerTest, HttpsAddressReachesXdgOpenUnchanged) {
    fake_opener();
    const std::string url = "https://auth.example.com/codex/device?a=1&b=$(id);x y";
    ASSERT_TRUE(open_url(url, env_));
    EXPECT_EQ(received(), url + "\n");
}

TEST_F(OpenerTest, RefusedAddressNeverStartsTheOpener) {
    fake_opener();
    for (const char* url : {"file:///etc/passwd", "javascript:alert(document.cookie)"}) {
        auto result = open_url(url, env_);
        ASSERT_FALSE(result) << url;
        EXPECT_NE(result.error().find("only mailto:, tel:, http:// and https://"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "args"));
}

TEST_F(OpenerTest, AddressWithANulNeverReachesTheOpener) {
    fake_opener();
    auto result = open_url(std::string_view("https://ok.example\0.evil.example", 32), env_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "address refused: it contains control characters");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "args"));
}

TEST_F(OpenerTest, TheOpenerHoldsOnlyTheStandardDescriptors) {
    // A socket and a file opened without close-on-exec, as a library might.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    test::write_file(dir_ / "marker", "x");
    const int file = ::open((dir_ / "marker").c_str(), O_RDONLY);
    ASSERT_GE(sock, 3);
    ASSERT_GE(file, 3);
    // What each descriptor above 2 of the opener's shell names (its own script may be one).
    write_script(dir_ / "bin/xdg-open",
                 "for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && readlink \"$f\"; done > '" +
                     (dir_ / "fds").string() + "'\nexit 0\n");
    ASSERT_TRUE(open_url("https://example.com", env_));
    ::close(sock);
    ::close(file);
    const std::string fds = read_file(dir_ / "fds");
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("marker"), std::string::npos) << fds;
}

TEST_F(OpenerTest, FailuresAreReported) {
    auto missing = open_url("https://example.com", env_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "xdg-open not found on PATH");

    fake_opener("exit 4");
    auto failed = open_url("https://example.com", env_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "xdg-open failed with exit status 4");
}

TEST_F(OpenerTest, HandlerStillRunningCountsAsOpened) {
    fake_opener("sleep 2");
    EXPECT_TRUE(open_url("https://example.com", env_, 100ms));
    // Still running after 100 ms says nothing of how far it got on a busy machine.
    EXPECT_TRUE(test::eventually([&] { return received() == "https://example.com\n"; })) << received();
}

}  // namespace
}  // namespace ledgerlark::platform::opener
