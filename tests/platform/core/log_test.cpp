/*
 * Tests the logging facade. It covers how a filter built from an optional variable text maps
 * targets to levels, and the line layout a captured logger writes. It also checks that any message
 * stays a single line, within a length bound and without raw control characters. install_capture
 * returns a handle whose lines and text expose what was written while it is alive, optionally
 * under a given filter.
 */
#include <gtest/gtest.h>

#include "platform/core/log.hpp"

using namespace ledgerlark;
using log::Level;

TEST(LogFilter, DefaultAndVariableRules) {
    // With no variable, the default keeps the program's own targets at debug and every other
    // target at warn.
    const auto def = log::filter_from_variable(std::nullopt);
    EXPECT_EQ(def.level_for("ledgerlark_lib"), Level::debug);
    EXPECT_EQ(def.level_for("ledgerlark_lib::db"), Level::debug);
    EXPECT_EQ(def.level_for("hyper"), Level::warn);

    // An empty string is a valid filter with no rules, so every target is off.
    EXPECT_TRUE(log::filter_from_variable(std::string()).empty());
    EXPECT_EQ(log::filter_from_variable(std::string()).level_for("ledgerlark_lib"), Level::off);

    // Not a filter, or not UTF-8: the default applies.
    for (std::string bad : std::vector<std::string>{"ledgerlark_lib=loud", "=debug", "a b=info", "\xFF"}) {
        auto f = log::filter_from_variable(bad);
        EXPECT_EQ(f.level_for("ledgerlark_lib::db"), Level::debug) << bad;
        EXPECT_EQ(f.level_for("other"), Level::warn) << bad;
    }

    // The more specific db rule wins regardless of order, scheduler inherits its parent
    // ledgerlark_lib at error, and the bare level info covers any other target.
    auto f = log::filter_from_variable(std::string("info,ledgerlark_lib::db=trace,ledgerlark_lib=error"));
    EXPECT_EQ(f.level_for("ledgerlark_lib::db"), Level::trace);
    EXPECT_EQ(f.level_for("ledgerlark_lib::scheduler"), Level::error);
    EXPECT_EQ(f.level_for("curl"), Level::info);
}

TEST(Log, LinesCarryTimestampLevelTargetMessageAndFields) {
    auto capture = log::install_capture();
    const auto& db = log::get("ledgerlark_lib::db");
    db.info("opened {}", "data.db");
    db.log(Level::warn, "refresh failed", {{"provider", "openai"}, {"error", "HTTP 500: busy"}});
    // other_lib sits at warn under the default filter, so this info line is dropped, which is why
    // two lines are expected.
    log::get("other_lib").info("hidden");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" INFO ledgerlark_lib::db: opened data.db")) << lines[0];
    // Positions 4 and 10 hold the date dash and the 'T' of the timestamp that opens each line.
    EXPECT_EQ(lines[0][4], '-');
    EXPECT_EQ(lines[0][10], 'T');
    // A field value containing spaces is written in double quotes.
    EXPECT_TRUE(lines[1].ends_with(" WARN ledgerlark_lib::db: refresh failed provider=openai error=\"HTTP 500: busy\""))
        << lines[1];
    EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}

TEST(Log, AnyMessageStaysOneBoundedLineWithoutRawControls) {
    auto capture = log::install_capture();
    const auto& lib = log::get("ledgerlark_lib");
    // The argument tries to start a forged second line and carries terminal escape sequences; both
    // must come out as escapes, as the \r\n check below shows.
    lib.warn("Fetch x failed: {}", "a\r\n2025-01-01T00:00:00Z  WARN forged \x1b]0;title\x07\x1b[2J");
    // An 8 MiB message must still come out within the 4096-byte line bound.
    lib.warn("Fetch x failed: {}", std::string(8 * 1024 * 1024, 'b'));
    lib.log(Level::warn, "fields", {{"error", "line\x1b[31m\nnext"}});
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u) << capture.text();
    for (const auto& line : lines) {
        EXPECT_LE(line.size(), 4096u);
        for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7f) << line;
    }
    EXPECT_NE(lines[0].find("a\\r\\n2025"), std::string::npos) << lines[0];
}

TEST(Log, EmptyFilterLogsNothing) {
    auto capture = log::install_capture(log::filter_from_variable(std::string()));
    log::get("ledgerlark_lib").error("never");
    EXPECT_TRUE(capture.lines().empty());
}
