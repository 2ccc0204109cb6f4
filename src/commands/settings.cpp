#include "commands/settings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "db/queries.hpp"
#include "platform/core/log.hpp"
#include "providers/description.hpp"

namespace ledgerlark::commands {
namespace {

constexpr std::string_view kTheme = "theme";
constexpr std::string_view kAlertEmail = "alert_email";
constexpr std::string_view kOpencodeBillingUrl = providers::kOpencodeBillingSetting;
constexpr std::string_view kDefaultTheme = "system";

std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const AppSettings& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["theme"] = s.theme;
    j["poll_interval_minutes"] = s.poll_interval_minutes;
    j["launch_at_login"] = s.launch_at_login;
    j["alert_email"] = text_or_null(s.alert_email);
    j["opencode_billing_url"] = text_or_null(s.opencode_billing_url);
    j["usage_lookback_days"] = s.usage_lookback_days;
    return j;
}

std::string read_setting_or(const db::DbPool& pool, std::string_view key, std::string_view fallback) {
    auto value = db::read_setting(pool, key);
    return value ? std::move(*value) : std::string(fallback);
}

std::string stored_theme(const db::DbPool& pool) { return read_setting_or(pool, kTheme, kDefaultTheme); }

std::optional<uint64_t> parse_poll_interval(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string setting_text(const nlohmann::json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    // Numbers are written by the JSON library itself, independent of the locale.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AppSettings get_settings(const db::DbPool& pool, const platform::autostart::Autostart& autostart) {
    AppSettings s;
    s.launch_at_login = autostart.is_enabled().value_or(false);
    s.theme = stored_theme(pool);
    s.poll_interval_minutes = parse_poll_interval(read_setting_or(pool, kPollIntervalKey, "15"))
                                  .value_or(kDefaultPollIntervalMinutes);
    s.alert_email = non_empty(read_setting_or(pool, kAlertEmail, ""));
    s.opencode_billing_url = non_empty(read_setting_or(pool, kOpencodeBillingUrl, ""));
    s.usage_lookback_days = db::read_usage_lookback_days(pool);
    return s;
}

std::expected<void, std::string> save_settings(const nlohmann::json& settings, const db::DbPool& pool,
                                               const platform::autostart::Autostart& autostart) {
    if (!settings.is_object()) return std::unexpected(std::string(kSettingsPayloadNotObject));
    const auto& log = log::get(kSettingsLogTarget);

    std::vector<std::pair<std::string_view, const nlohmann::json*>> members;
    for (auto it = settings.begin(); it != settings.end(); ++it) members.emplace_back(it.key(), &it.value());
    // std::string_view compares through char_traits<char>, which orders by
    // unsigned byte value.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // A launch at login that could not be switched is the answer, once the other
    // members are written: the switch stays as the facility has it.
    std::optional<std::string> autostart_failed;
    for (const auto& [key, value] : members) {
        std::string text = setting_text(*value);
        if (key == kLaunchAtLoginKey) {
            const bool enable = text == "true";
            auto switched = enable ? autostart.enable() : autostart.disable();
            if (switched) {
                if (enable) log.info("Autostart enabled");
                else log.info("Autostart disabled");
            } else {
                if (enable) log.warn("Failed to enable autostart: {}", switched.error());
                else log.warn("Failed to disable autostart: {}", switched.error());
                autostart_failed = std::move(switched.error());
            }
            continue;
        }
        if (auto w = db::write_setting(pool, key, text); !w) return std::unexpected(w.error().message);
    }
    if (autostart_failed) return std::unexpected(std::move(*autostart_failed));
    return {};
}

}  // namespace ledgerlark::commands
