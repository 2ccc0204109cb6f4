#include "commands/settings_commands.hpp"

#include "commands/command_reader.hpp"
#include "commands/settings.hpp"

namespace ledgerlark::commands {

namespace {
constexpr std::string_view kGet = "get_settings";
constexpr std::string_view kSave = "save_settings";
constexpr std::string_view kSettingsKey = "settings";
}  // namespace

std::vector<CommandSpec> settings_commands() {
    return {
        command(kGet, reads(arg::kState),
                [](const state::AppHandle& app, const StatePtr& st) {
                    return get_settings(st->db, *app.autostart);
                }),
        command(kSave, reads(arg::Value{kSettingsKey}, arg::kState),
                [](const state::AppHandle& app, const nlohmann::json& settings, const StatePtr& st) {
                    auto saved = save_settings(settings, st->db, *app.autostart);
                    // Also after a failure: the scheduler reads what was written.
                    if (settings.is_object() && settings.contains(kPollIntervalKey))
                        st->poll_interval_changed.notify();
                    return saved;
                }),
    };
}

}  // namespace ledgerlark::commands
