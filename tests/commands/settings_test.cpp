/*
 * Tests the settings commands against a fresh database and an autostart entry file inside a
 * temporary directory. get_settings reads the stored text values with per-key rules and defaults,
 * and takes launch_at_login from the autostart facility, not from the settings table. setting_text
 * turns a JSON value into the text that is stored. save_settings writes each member of a JSON
 * object, switches autostart for launch_at_login and stops at the first failing write. The
 * fixture's store and stored helpers write and read rows directly, so tests can plant values that
 * save_settings would not write.
 */
#include "commands/settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "support/db_helpers.hpp"
#include "support/files.hpp"
#include "db/queries.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::commands {
namespace {
namespace fs = std::filesystem;
using test::count;
using test::text;
using nlohmann::json;

class SettingsCommands : public ::testing::Test {
protected:
    // The autostart entry lives under the temporary directory's config/autostart folder and names
    // the given executable path.
    SettingsCommands()
        : pool_(test::fresh(dir_.path())),
          autostart_(dir_.path() / "config" / "autostart" / "com.ledgerlark.app.desktop", "/usr/bin/ledgerlark") {}

    // Goes through db::write_setting, not save_settings, so any text at all can be planted.
    void store(const std::string& key, const std::string& value) {
        ASSERT_TRUE(db::write_setting(pool_, key, value).has_value());
    }
    std::string stored(const std::string& key) {
        return text(pool_, "SELECT value FROM settings WHERE key = '" + key + "'");
    }

    test::TempDir dir_;
    db::DbPool pool_;
    platform::autostart::Autostart autostart_;
};

TEST_F(SettingsCommands, FreshDatabaseAnswersDefaults) {
    // Defaults for an empty settings table, in a fixed key order; unset optional texts come out as
    // null.
    EXPECT_EQ(to_json(get_settings(pool_, autostart_)).dump(),
              R"({"theme":"system","poll_interval_minutes":15,"launch_at_login":false,)"
              R"("alert_email":null,"opencode_billing_url":null,"usage_lookback_days":30})");

    // Creating the entry turns launch_at_login on.
    ASSERT_TRUE(autostart_.enable().has_value());
    EXPECT_TRUE(get_settings(pool_, autostart_).launch_at_login);
    // An autostart path that cannot be read counts as off.
    fs::remove(autostart_.file());
    // A directory now stands where the entry file was, so reading it fails, which get_settings
    // reports as off.
    fs::create_directories(autostart_.file());
    EXPECT_FALSE(get_settings(pool_, autostart_).launch_at_login);
}

TEST_F(SettingsCommands, StoredValuesAreReadWithTheirRules) {
    struct Case {
        const char* stored;
        uint64_t minutes;
    };
    // An optional single '+', leading zeros and the full uint64_t range are accepted. Anything
    // else falls back to 15: spaces, decimals, minus signs, empty text, a lone sign, a doubled
    // sign, or one past UINT64_MAX.
    const Case cases[] = {{"+20", 20},      {"0", 0},   {"007", 7}, {"18446744073709551615", UINT64_MAX},
                          {" 20", 15},      {"20.5", 15}, {"-5", 15}, {"abc", 15},
                          {"", 15},         {"+", 15},  {"-", 15},  {"18446744073709551616", 15},
                          {"++1", 15}};
    for (const auto& c : cases) {
        // Each case overwrites the same row before reading it back.
        store("poll_interval_minutes", c.stored);
        EXPECT_EQ(get_settings(pool_, autostart_).poll_interval_minutes, c.minutes) << '"' << c.stored << '"';
    }

    // An empty theme is read back as empty, not replaced by the default.
    store("theme", "");
    store("alert_email", "me@example.com");
    store("opencode_billing_url", "https://opencode.ai/workspace/x");
    // 400 days is read back as 365, the cap.
    store("usage_lookback_days", "400");
    auto s = get_settings(pool_, autostart_);
    EXPECT_EQ(s.theme, "");
    EXPECT_EQ(s.alert_email, "me@example.com");
    EXPECT_EQ(s.opencode_billing_url, "https://opencode.ai/workspace/x");
    EXPECT_EQ(s.usage_lookback_days, 365u);
}

TEST(SettingText, PlainTextForStringsCompactJsonOtherwise) {
    // Strings are stored as their own text without JSON quoting, null as empty text, and every
    // other value as compact JSON.
    const std::pair<json, std::string> cases[] = {
        {nullptr, ""},           {"dark", "dark"},         {"\"q\"", "\"q\""},  {"", ""},
        {true, "true"},          {15, "15"},               {-3, "-3"},          {1.5, "1.5"},
        {json::array({1, 2}), "[1,2]"}, {json{{"a", 1}}, "{\"a\":1}"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(setting_text(value), expected) << value.dump();
}

TEST_F(SettingsCommands, SaveStoresEveryKeyAsText) {
    // A key that nothing reads is stored anyway, and a null member is stored as empty text.
    auto r = save_settings(json{{"theme", "dark"}, {"poll_interval_minutes", 30}, {"alert_email", nullptr},
                                {"usage_lookback_days", 400}, {"no_reader", json::array({1, 2})}},
                           pool_, autostart_);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(stored("theme"), "dark");
    EXPECT_EQ(stored("poll_interval_minutes"), "30");
    EXPECT_EQ(stored("alert_email"), "");
    EXPECT_EQ(stored("no_reader"), "[1,2]");
    auto s = get_settings(pool_, autostart_);
    EXPECT_EQ(s.poll_interval_minutes, 30u);
    // The lookback sent as 400 is read back capped at 365.
    EXPECT_EQ(s.usage_lookback_days, 365u);

    // A key sent twice counts once, with its last value.
    ASSERT_TRUE(save_settings(json::parse(R"({"theme":"light","theme":"dark2"})"), pool_, autostart_).has_value());
    EXPECT_EQ(stored("theme"), "dark2");

    // An empty object succeeds and adds no rows.
    int64_t rows = count(pool_, "SELECT COUNT(*) FROM settings");
    EXPECT_TRUE(save_settings(json::object(), pool_, autostart_).has_value());
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM settings"), rows);
}

TEST_F(SettingsCommands, PayloadThatIsNotAnObjectIsRefused) {
    int64_t rows = count(pool_, "SELECT COUNT(*) FROM settings");
    // An array of pairs, a string, null and a number are all refused with the same message.
    for (const json& payload : {json::array({json::array({"theme", "dark"})}), json("theme"), json(nullptr), json(3)}) {
        auto r = save_settings(payload, pool_, autostart_);
        ASSERT_FALSE(r.has_value()) << payload.dump();
        EXPECT_EQ(r.error(), "Settings payload must be a JSON object");
    }
    // A refused payload writes nothing.
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM settings"), rows);
}

TEST_F(SettingsCommands, LaunchAtLoginSwitchesTheFacilityAndIsNeverStored) {
    auto capture = log::install_capture();
    struct Case {
        json value;
        bool enabled;
    };
    // Only the boolean true or the exact string "true" enables; "True", 1 and null all disable.
    const Case cases[] = {{true, true},     {false, false},  {"true", true},  {"false", false},
                          {"True", false},  {1, false},      {nullptr, false}};
    for (const auto& c : cases) {
        // Each case starts enabled and, when it should enable, is first disabled, so every save
        // really switches the state and logs it.
        ASSERT_TRUE(autostart_.enable().has_value());
        if (c.enabled) {
            ASSERT_TRUE(autostart_.disable().has_value());
        }
        // Cleared so that only this save's log lines are searched.
        capture.clear();
        ASSERT_TRUE(save_settings(json{{"launch_at_login", c.value}}, pool_, autostart_).has_value());
        EXPECT_EQ(autostart_.is_enabled(), c.enabled) << c.value.dump();
        EXPECT_NE(capture.text().find(c.enabled ? "Autostart enabled" : "Autostart disabled"), std::string::npos)
            << capture.text();
    }
    // The row for this key keeps its "false" through every save: the switch goes to the facility
    // only.
    EXPECT_EQ(stored("launch_at_login"), "false");

    // No place for the entry (the autostart folder is a file): the call answers
    // the facility's error, the switch stays off, the other members are stored.
    fs::remove_all(dir_.path() / "config");
    fs::create_directories(dir_.path() / "config");
    { std::ofstream(dir_.path() / "config" / "autostart") << "a file, not a folder"; }
    capture.clear();
    auto r = save_settings(json{{"launch_at_login", true}, {"theme", "light"}}, pool_, autostart_);
    ASSERT_FALSE(r.has_value());
    // The error is the facility's own, beginning with "Cannot create" and the folder's path.
    EXPECT_TRUE(r.error().starts_with("Cannot create " + (dir_.path() / "config" / "autostart").string())) << r.error();
    EXPECT_NE(capture.text().find("Failed to enable autostart: "), std::string::npos) << capture.text();
    EXPECT_FALSE(get_settings(pool_, autostart_).launch_at_login);
    // The theme is stored although the call as a whole returns an error.
    EXPECT_EQ(stored("theme"), "light");
    // The blocking file is left as it was.
    EXPECT_EQ(test::read_file(dir_.path() / "config" / "autostart"), "a file, not a folder");
}

TEST_F(SettingsCommands, DatabaseFailureStopsAtTheFailingKey) {
    // The trigger aborts any insert of key 'b', giving a database failure partway through a save.
    test::exec(pool_,
                      "CREATE TRIGGER refuse_b BEFORE INSERT ON settings WHEN NEW.key = 'b' "
                      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // Written in byte order: "A" < "a" < "b" < "c".
    auto r = save_settings(json{{"c", "3"}, {"b", "2"}, {"a", "1"}, {"A", "0"}}, pool_, autostart_);
    // nlohmann::json keeps object members sorted by key, so the writes go A, a, b, c.
    ASSERT_FALSE(r.has_value());
    // The error text begins with the trigger's message.
    EXPECT_EQ(r.error().rfind("refused by test", 0), 0u) << r.error();
    EXPECT_EQ(stored("A"), "0");
    EXPECT_EQ(stored("a"), "1");
    // Writes made before the failure remain, and nothing after it is attempted: 'c' is never
    // written.
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM settings WHERE key IN ('b', 'c')"), 0);
}

}  // namespace
}  // namespace ledgerlark::commands
