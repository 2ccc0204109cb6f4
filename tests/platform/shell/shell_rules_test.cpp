// The shell's rules that need no display: which addresses stay in a view, which
// link clicks go to the desktop, download names, the icon's pixel order, the
// theme a view is made with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/shell/downloads.hpp"
#include "platform/shell/navigation.hpp"
#include "platform/shell/page_theme.hpp"
#include "platform/shell/status_item.hpp"

namespace ledgerlark::platform::shell {
namespace {

constexpr const char* kOrigin = "http://127.0.0.1:4242";

TEST(Navigation, OnlyTheServersOwnPagesStayInTheView) {
    struct Case {
        const char* uri;
        bool local;
    };
    for (const auto& c : {Case{"http://127.0.0.1:4242/popup", true}, Case{"http://127.0.0.1:4242", true},
                          Case{"http://127.0.0.1:4242/?x=1", true}, Case{"about:blank", true},
                          Case{"blob:http://127.0.0.1:4242/5f0c", true},
                          Case{"http://127.0.0.1:42420/popup", false}, Case{"http://127.0.0.1:424/", false},
                          Case{"http://127.0.0.1:4242@evil.example/", false}, Case{"https://127.0.0.1:4242/", false},
                          Case{"http://localhost:4242/", false}, Case{"https://example.com/", false},
                          Case{"file:///etc/passwd", false}, Case{"blob:https://example.com/1", false},
                          Case{"data:text/html,hi", false}, Case{"", false}}) {
        EXPECT_EQ(is_local_address(c.uri, kOrigin), c.local) << c.uri;
    }
    EXPECT_FALSE(is_local_address("http://127.0.0.1:4242/popup", ""));
}

TEST(Navigation, LinkRuleHandsOnlyPlainNewWindowOrModifiedClicksInScope) {
    const LinkClick blank{.is_link = true, .button = 1, .new_window = true};
    const LinkClick ctrl{.is_link = true, .button = 1, .ctrl_or_shift = true};
    struct Case {
        const char* name;
        LinkClick click;
        const char* uri;
        bool handed;
    };
    const Case cases[] = {
        {"blank https", blank, "https://example.com/billing", true},
        {"blank mailto", blank, "mailto:me@example.com", true},
        {"blank tel", blank, "tel:+123", true},
        {"ctrl-click http", ctrl, "http://example.com/", true},
        {"plain click", {.is_link = true, .button = 1}, "https://example.com/", false},
        {"blank file", blank, "file:///etc/passwd", false},
        {"blank javascript", blank, "javascript:alert(1)", false},
        {"alt held", {.is_link = true, .button = 1, .alt = true, .new_window = true}, "https://example.com/", false},
        {"meta held", {.is_link = true, .button = 1, .meta = true, .new_window = true}, "https://example.com/", false},
        {"middle button", {.is_link = true, .button = 2, .new_window = true}, "https://example.com/", false},
        {"not a link", {.is_link = false, .button = 1, .new_window = true}, "https://example.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hand_to_system(c.click, c.uri), c.handed) << c.name;
}

TEST(Downloads, SuggestedNamesCannotLeaveTheFolder) {
    EXPECT_EQ(safe_download_name("usage.csv"), "usage.csv");
    EXPECT_EQ(safe_download_name("../../.bashrc"), ".bashrc");
    EXPECT_EQ(safe_download_name("/etc/passwd"), "passwd");
    EXPECT_EQ(safe_download_name("a\nb\x01.csv"), "ab.csv");
    EXPECT_EQ(safe_download_name(".."), kFallbackDownloadName);
    EXPECT_EQ(safe_download_name("dir/"), kFallbackDownloadName);
    EXPECT_EQ(safe_download_name(""), kFallbackDownloadName);
}

TEST(Downloads, NeverOverAnExistingFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("ll-downloads-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const auto folder = dir / "Downloads";  // created on first use

    auto first = reserve_download_path(folder, "usage.csv");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, folder / "usage.csv");
    { std::ofstream(*first) << "kept"; }
    auto second = reserve_download_path(folder, "usage.csv");
    auto third = reserve_download_path(folder, "usage.csv");
    ASSERT_TRUE(second && third);
    EXPECT_EQ(*second, folder / "usage (1).csv");
    EXPECT_EQ(*third, folder / "usage (2).csv");
    std::ifstream in(*first);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "kept");
    auto bare = reserve_download_path(folder, "README");
    auto bare2 = reserve_download_path(folder, "README");
    ASSERT_TRUE(bare && bare2);
    EXPECT_EQ(*bare2, folder / "README (1)");

    // A link in the folder's place is not followed into: the name is taken.
    std::filesystem::create_symlink("/etc/hostname", folder / "link.csv");
    auto past_link = reserve_download_path(folder, "link.csv");
    ASSERT_TRUE(past_link);
    EXPECT_EQ(*past_link, folder / "link (1).csv");
    std::filesystem::remove_all(dir);
}

TEST(StatusIcon, PixelsBecomeArgbInNetworkOrder) {
    const std::vector<std::uint8_t> rgba = {0x6A, 0x3D, 0xE8, 0xFF, 0x01, 0x02, 0x03, 0x80};
    EXPECT_EQ(rgba_to_argb32(rgba), (std::vector<std::uint8_t>{0xFF, 0x6A, 0x3D, 0xE8, 0x80, 0x01, 0x02, 0x03}));
}

TEST(PageTheme, StoredNameDecidesAndAnythingElseFollowsTheDesktop) {
    struct Case {
        const char* stored;
        bool desktop_dark;
        const char* handed;
        bool dark;
    };
    for (const auto& c : {Case{"dark", false, "dark", true}, Case{"light", true, "light", false},
                          Case{"system", true, "system", true}, Case{"system", false, "system", false},
                          Case{"", true, "system", true}, Case{"Dark", false, "system", false},
                          Case{"dark\");alert(1", false, "system", false}}) {
        EXPECT_EQ(normalize_theme(c.stored), c.handed) << c.stored;
        EXPECT_EQ(theme_is_dark(c.stored, c.desktop_dark), c.dark) << c.stored;
        // GTK's own widgets take the same: the desktop's setting only for "system".
        EXPECT_EQ(gtk_prefer_dark_for(c.stored, c.desktop_dark), c.dark) << c.stored;
    }
    EXPECT_EQ(page_background(true), (Rgb{0x0f, 0x17, 0x2a}));
    EXPECT_EQ(page_background(false), (Rgb{0xff, 0xff, 0xff}));
}

TEST(PageTheme, DesktopPreferenceFromGtkSettingThemeNameOrGtkTheme) {
    EXPECT_TRUE(prefers_dark(true, "Adwaita", ""));
    EXPECT_TRUE(prefers_dark(false, "Adwaita-dark", ""));
    EXPECT_TRUE(prefers_dark(false, "Yaru-Dark", ""));
    EXPECT_TRUE(prefers_dark(false, "Adwaita:dark", ""));
    EXPECT_TRUE(prefers_dark(false, "Adwaita", "Adwaita:dark"));
    EXPECT_FALSE(prefers_dark(false, "Adwaita", ""));
    EXPECT_FALSE(prefers_dark(false, "Darkly", "Adwaita"));
}

}  // namespace
}  // namespace ledgerlark::platform::shell
