/*
 * Tests the per-user autostart entry inside a temporary home. It checks where the desktop entry
 * file goes given XDG_CONFIG_HOME and HOME, and what enable writes: the content, mode 0644 and no
 * leftover temporary. It also checks how disable and is_enabled treat existing or hidden entries,
 * how the Exec line quotes and escapes the executable path, and how failures come back as error
 * texts. The FakeHome fixture points both variables into a TempDir through a MapEnvironment, so no
 * test touches the real user configuration. facility builds an Autostart from that environment,
 * and file gives the path where the entry is expected.
 */
#include "platform/autostart/autostart.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace ledgerlark::platform::autostart {
namespace {
namespace fs = std::filesystem;

class FakeHome : public ::testing::Test {
protected:
    // SetUp runs after the members are constructed, so root_ already refers to the TempDir's path
    // when these variables are set.
    void SetUp() override {
        env_.set("HOME", (root_ / "home").string());
        env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
    }

    // The default is an absolute executable path; FailuresAreErrorTexts passes a relative one to
    // reach the enable error.
    Autostart facility(fs::path exe = "/usr/bin/ledgerlark") {
        auto a = Autostart::for_user(env_, std::move(exe));
        EXPECT_TRUE(a.has_value());
        return *a;
    }
    fs::path file() const { return root_ / "config" / "autostart" / "com.ledgerlark.app.desktop"; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    test::TempDir dir_;
    // root_ is a reference bound during construction and is declared after dir_, so dir_ exists
    // first; swapping these two members would bind it to an object not yet built.
    const fs::path& root_ = dir_.path();
    MapEnvironment env_;
};

TEST_F(FakeHome, PathFollowsXdgConfigHomeThenHome) {
    EXPECT_EQ(*autostart_file_path(env_), file());
    // Both an empty and a relative XDG_CONFIG_HOME are ignored, so the path falls back to
    // HOME/.config.
    for (const char* xdg : {"", "relative/config"}) {
        env_.set("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(*autostart_file_path(env_), root_ / "home" / ".config" / "autostart" / "com.ledgerlark.app.desktop")
            << xdg;
    }
    env_.unset("XDG_CONFIG_HOME");
    env_.unset("HOME");
    // With neither variable set, no path can be derived at all.
    EXPECT_FALSE(autostart_file_path(env_).has_value());
}

TEST_F(FakeHome, EnableWritesEntryAndDisableRemovesIt) {
    auto a = facility();
    EXPECT_EQ(a.is_enabled(), false);
    ASSERT_TRUE(a.enable().has_value());
    EXPECT_EQ(read(file()),
              "[Desktop Entry]\nType=Application\nName=Ledgerlark\nExec=/usr/bin/ledgerlark\nTerminal=false\n");
    struct stat st{};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(a.is_enabled(), true);
    // A second enable overwrites in place; a directory count of one shows that any temporary used
    // for the write was renamed or removed.
    ASSERT_TRUE(a.enable().has_value());  // again: same file, no temporary left beside it
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator{}), 1);

    ASSERT_TRUE(a.disable().has_value());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(a.is_enabled(), false);
    // disable on a file that is already gone still reports success.
    EXPECT_TRUE(a.disable().has_value());  // nothing to remove is fine
}

TEST_F(FakeHome, HiddenEntryCountsAsDisabledUntilEnabled) {
    struct Case {
        const char* text;
        bool enabled;
    };
    // Only Hidden=true inside the [Desktop Entry] group disables the entry: spaces around '=' and
    // CRLF endings are tolerated, while the key in another group or on a comment line does not
    // count.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=/x\nHidden=true\n", false},
        {"[Desktop Entry]\r\nHidden = true\r\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=/x\n[Desktop Action a]\nHidden=true\n", true},
        {"# Hidden=true\n[Desktop Entry]\nExec=/x\n", true},
    };
    auto a = facility();
    for (const auto& c : cases) {
        write(file(), c.text);
        EXPECT_EQ(a.is_enabled(), c.enabled) << c.text;
    }
    // enable replaces a hidden entry with a fresh one, so no Hidden key survives.
    write(file(), "[Desktop Entry]\nHidden=true\n");
    ASSERT_TRUE(a.enable().has_value());
    EXPECT_EQ(a.is_enabled(), true);
    EXPECT_EQ(read(file()).find("Hidden"), std::string::npos);
}

TEST(DesktopEntry, ExecPathIsQuotedAndEscaped) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // A plain path is written bare. A space forces double quotes, and '%' is doubled. Inside
    // quotes, each '$', '"' and backslash is preceded by a backslash that is itself doubled: "$"
    // becomes two backslashes then "$", and one backslash becomes four.
    const Case cases[] = {
        {"/usr/bin/ledgerlark", "Exec=/usr/bin/ledgerlark\n"},
        {"/opt/My App/ledgerlark", "Exec=\"/opt/My App/ledgerlark\"\n"},
        {"/opt/100%/ll", "Exec=/opt/100%%/ll\n"},
        {"/opt/$HOME/a\"b", "Exec=\"/opt/\\\\$HOME/a\\\\\"b\"\n"},
        {"/opt/back\\slash", "Exec=\"/opt/back\\\\\\\\slash\"\n"},
    };
    for (const auto& c : cases) {
        auto text = desktop_entry_text(c.path);
        ASSERT_TRUE(text.has_value()) << c.path;
        EXPECT_NE(text->find(c.exec), std::string::npos) << *text;
    }
    // A relative path, or one whose newline could add another key, yields no text.
    EXPECT_FALSE(desktop_entry_text("bin/ledgerlark").has_value());
    EXPECT_FALSE(desktop_entry_text("/opt/a\nExec=/bin/evil").has_value());
}

TEST_F(FakeHome, FailuresAreErrorTexts) {
    // A relative executable makes enable fail before anything is written.
    auto relative = facility("ledgerlark");
    EXPECT_FALSE(relative.enable().has_value());
    EXPECT_FALSE(fs::exists(file()));

    // With a directory at the entry path, is_enabled returns an error instead of false, and
    // disable fails too.
    fs::create_directories(file());  // a folder where the file belongs
    auto a = facility();
    EXPECT_FALSE(a.is_enabled().has_value());
    EXPECT_FALSE(a.disable().has_value());
    fs::remove(file());

    fs::remove_all(root_ / "config");
    // A regular file where the config directory belongs makes enable fail with a message naming
    // autostart, while is_enabled still answers false.
    write(root_ / "config", "not a folder");
    auto enabled = a.enable();
    ASSERT_FALSE(enabled.has_value());
    EXPECT_NE(enabled.error().find("autostart"), std::string::npos) << enabled.error();
    EXPECT_EQ(a.is_enabled(), false);
}

// for_process always returns an Autostart built from current_executable. With an empty
// environment, each of its operations fails with an error mentioning XDG_CONFIG_HOME.
TEST_F(FakeHome, ProcessFacilityStartsThisProgramOrAnswersWhyNot) {
    auto exe = current_executable();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->is_absolute());
    auto a = Autostart::for_process(env_);
    EXPECT_EQ(a.file(), file());
    EXPECT_EQ(a.executable(), *exe);

    MapEnvironment nowhere;
    auto b = Autostart::for_process(nowhere);
    for (auto r : {b.enable(), b.disable()}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().find("XDG_CONFIG_HOME"), std::string::npos) << r.error();
    }
    EXPECT_FALSE(b.is_enabled().has_value());
}

}  // namespace
}  // namespace ledgerlark::platform::autostart
