// The compiled-in context: configuration, package information, the window icon,
// the capability and the opener scope.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/app_context.hpp"
#include "platform/opener/opener.hpp"

namespace ledgerlark::config {
namespace {

// Built on a thread of its own; the icon and assets are compared by address, so the context must
// point at the compiled-in objects themselves.
TEST(AppContext, BuiltOnItsOwnThreadFromTheCompiledInValues) {
    auto context = build_app_context_on_thread();
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->config->identifier, "com.ledgerlark.app");
    EXPECT_EQ(context->config->frontend_dist, "../dist");
    EXPECT_EQ(context->package.name, "Ledgerlark");
    EXPECT_EQ(context->package.package_name, "ledgerlark");
    // The fields are major, minor, patch, pre-release and build text.
    EXPECT_EQ(context->package.version, (SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(context->default_window_icon, &kDefaultWindowIcon);
    EXPECT_EQ(context->assets, &asset_table());
    EXPECT_EQ(context->opener_scope.size(), 4u);
}

TEST(AppConfig, SemanticVersions) {
    // Refused: fewer or more than three numbers, a leading zero, an empty text after '-' or '+',
    // an empty part between dots, a prefix, a non-digit, and a number past the 64-bit range.
    const std::pair<const char*, std::optional<SemanticVersion>> cases[] = {
        {"0.1.0", SemanticVersion{0, 1, 0, "", ""}},
        {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
        {"1.2.3-rc.1+build.5", SemanticVersion{1, 2, 3, "rc.1", "build.5"}},
        {"", std::nullopt},
        {"1.0", std::nullopt},
        {"1.0.0.0", std::nullopt},
        {"01.0.0", std::nullopt},
        {"1.0.0-", std::nullopt},
        {"1.0.0+", std::nullopt},
        {"1.0.0-a..b", std::nullopt},
        {"v1.0.0", std::nullopt},
        {"1.0.x", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto v = parse_semantic_version(text);
        EXPECT_EQ(v.has_value(), expected.has_value()) << text;
        // Values are compared only when both exist; a mismatch in presence has already failed
        // above.
        if (v && expected) {
            EXPECT_EQ(*v, *expected) << text;
        }
    }
}

TEST(AppConfig, DevelopmentAddressMustBeAUrl) {
    EXPECT_TRUE(is_http_url(kAppConfig.dev_url));
    for (const char* good : {"http://localhost:1420/", "https://127.0.0.1", "http://a.b:80/x?y"})
        EXPECT_TRUE(is_http_url(good)) << good;
    // Refused: no scheme, no host, a port with no host, another scheme, a space, a non-numeric
    // port, and user information before the host.
    for (const char* bad : {"", "localhost:1420", "http://", "http://:1420/", "ftp://x", "http://a b/",
                            "http://x:port/", "http://u@host/"})
        EXPECT_FALSE(is_http_url(bad)) << bad;
}

TEST(WindowIcon, ThirtyTwoSquareOpaqueVioletWithAWhiteEmblem) {
    const auto& icon = kDefaultWindowIcon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 × 32 pixels of four RGBA bytes each is 4096 bytes.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    std::size_t white = 0;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        // The fourth byte of each pixel is alpha, and every pixel is fully opaque.
        EXPECT_EQ(icon.rgba[i + 3], 0xFF) << "pixel " << i / 4;
        if (icon.rgba[i] == 0xFF && icon.rgba[i + 1] == 0xFF && icon.rgba[i + 2] == 0xFF) ++white;
    }
    const auto pixel = [&](std::size_t x, std::size_t y) {
        // Row-major layout: pixel (15, 16) starts at byte (16 × 32 + 15) × 4 = 2108.
        const std::size_t i = (y * 32 + x) * 4;
        return std::array<std::uint8_t, 3>{icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2]};
    };
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel(x, y), kIconViolet);
    EXPECT_EQ(pixel(15, 16), kIconWhite);  // the middle bar
    // More than 60 white pixels, but fewer than half of the 1024.
    EXPECT_GT(white, 60u);
    EXPECT_LT(white, 1024u / 2);
}

TEST(Capability, TwelveFamiliesOf126Operations) {
    // The per-family counts add up to 126, and families must come in this order.
    const std::pair<std::string_view, std::size_t> counts[] = {
        {"app", 8},      {"autostart", 3}, {"event", 4},      {"image", 5},    {"menu", 22},    {"notification", 16},
        {"opener", 2},   {"path", 8},      {"resources", 1},  {"tray", 12},    {"webview", 5},  {"window", 40}};
    const auto families = capability_families();
    ASSERT_EQ(families.size(), 12u);
    std::set<std::string> all;
    for (std::size_t i = 0; i < families.size(); ++i) {
        EXPECT_EQ(families[i].family, counts[i].first);
        EXPECT_EQ(families[i].operations.size(), counts[i].second) << families[i].family;
        // Keyed as family/operation, so a name shared by two families counts twice; the set
        // reaching 126 shows no name is repeated within a family.
        for (auto op : families[i].operations) all.insert(std::string(families[i].family) + "/" + std::string(op));
    }
    EXPECT_EQ(all.size(), 126u);  // no operation listed twice

    // The pages' operations are all inside the capability.
    for (const auto& op : page_operations())
        EXPECT_TRUE(all.contains(std::string(op.family) + "/" + std::string(op.operation))) << op.operation;
}

// A grant needs one of the three labels, matched exactly (case and trailing space count), and an
// operation a page uses; being in the capability alone is not enough.
TEST(Capability, OnlyThePagesOperationsForTheThreeLabels) {
    struct Case {
        const char* label;
        const char* family;
        const char* operation;
        bool granted;
    };
    const Case cases[] = {
        {"popup", "window", "hide", true},
        {"popup", "window", "start_dragging", true},
        {"dashboard", "window", "set_focus", true},
        {"settings", "webview", "create_webview_window", true},
        {"popup", "opener", "open_url", true},
        {"popup", "window", "monitor_from_point", true},
        // Inside the 126, but no page uses it.
        {"popup", "window", "close", false},
        {"popup", "opener", "reveal_item_in_dir", false},
        {"settings", "autostart", "enable", false},
        // Outside the 126.
        {"popup", "window", "set_title", false},
        {"popup", "shell", "execute", false},
        {"popup", "fs", "read_file", false},
        // Other labels get nothing.
        {"main", "window", "hide", false},
        {"", "opener", "open_url", false},
        {"Popup", "window", "hide", false},
        {"popup ", "window", "hide", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_granted(c.label, c.family, c.operation), c.granted)
            << c.label << " " << c.family << "/" << c.operation;
}

TEST(Capability, OpenerScopeIsWhatTheOpenerChecks) {
    for (auto pattern : kOpenerScope) ASSERT_TRUE(pattern.ends_with(":*") || pattern.ends_with("//*")) << pattern;
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/x", true}, {"http://example.com", true}, {"mailto:a@b.c", true},
        {"tel:+123", true},              {"HTTPS://EXAMPLE.COM", true}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},  {"ftp://x", false},            {"https:/x", false},
        {"data:text/html,x", false},     {"", false},                   {" https://x", false},
    };
    for (const auto& [url, allowed] : cases) {
        std::string_view u = url;
        bool matches = false;
        for (auto pattern : kOpenerScope) {
            auto prefix = pattern.substr(0, pattern.size() - 1);
            std::string head(u.substr(0, prefix.size()));
            // Only the URL's head is lowercased, so an upper-case scheme matches while a leading
            // space or a single slash does not.
            for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            matches = matches || head == prefix;
        }
        EXPECT_EQ(matches, allowed) << url;
        // The opener's own check must agree with this prefix rule on every case.
        EXPECT_EQ(platform::opener::check_scope(url).has_value(), allowed) << url;
    }
}

}  // namespace
}  // namespace ledgerlark::config
