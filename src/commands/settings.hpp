#pragma once
// The settings commands: `get_settings` reads the preferences from the settings
// table and asks the launch-at-login facility for its state; `save_settings`
// writes any key back as plain text, except `launch_at_login`, which switches the
// facility and is never stored.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "platform/autostart/autostart.hpp"

namespace ledgerlark::commands {

inline constexpr std::string_view kSettingsPayloadNotObject = "Settings payload must be a JSON object";
inline constexpr std::string_view kSettingsLogTarget = "ledgerlark_lib::commands::settings";
inline constexpr std::string_view kLaunchAtLoginKey = "launch_at_login";
inline constexpr std::string_view kPollIntervalKey = "poll_interval_minutes";
inline constexpr uint64_t kDefaultPollIntervalMinutes = 15;

struct AppSettings {
    std::string theme;
    uint64_t poll_interval_minutes = kDefaultPollIntervalMinutes;
    bool launch_at_login = false;
    std::optional<std::string> alert_email;
    std::optional<std::string> opencode_billing_url;
    uint32_t usage_lookback_days = 30;
    bool operator==(const AppSettings&) const = default;
};

// Keys in field order; absent texts as null.
nlohmann::ordered_json to_json(const AppSettings& settings);

// The stored value (an empty one included), or `fallback` when the row is
// missing or cannot be read.
std::string read_setting_or(const db::DbPool& pool, std::string_view key, std::string_view fallback);

// The stored theme name, "system" when none is stored (the windows paint their
// first frame in it).
std::string stored_theme(const db::DbPool& pool);

// An unsigned 64-bit decimal with at most one leading "+", nothing else.
std::optional<uint64_t> parse_poll_interval(std::string_view text);

// The text a JSON value is stored as: null empty, a string as it is, anything
// else its compact JSON text.
std::string setting_text(const nlohmann::json& value);

// Never fails: every unreadable field falls back to its default.
AppSettings get_settings(const db::DbPool& pool, const platform::autostart::Autostart& autostart);

// Writes the members in byte order of their keys; the first database failure
// answers its text (members before it stay written). Launch at login that
// cannot be switched answers the facility's error after the other members are
// written; the facility, and so `get_settings`, keeps its earlier state.
std::expected<void, std::string> save_settings(const nlohmann::json& settings, const db::DbPool& pool,
                                               const platform::autostart::Autostart& autostart);

}  // namespace ledgerlark::commands
