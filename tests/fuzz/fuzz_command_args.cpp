// The command argument reader, the alert rule decoder and the settings writer,
// on an argument object as the server hands it on (depth-checked, then parsed).
#include <nlohmann/json.hpp>

#include "commands/alerts.hpp"
#include "commands/settings.hpp"
#include "commands/command_args.hpp"
#include "platform/json/nesting.hpp"

using namespace ledgerlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!json::nesting_within(text)) return 0;  // the server refuses it unread
    const auto payload = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (payload.is_discarded()) return 0;
    const commands::CommandArgs args("fuzz_command", payload);
    for (const char* key : {"providerId", "credential", "action", "apiKey", "force", "alertId", "ruleId", "id",
                            "costMonthly", "days", "enabled", "name", "settings", "rule"}) {
        (void)args.text(key);
        (void)args.optional_text(key);
        (void)args.optional_bool(key);
        (void)args.integer(key);
        (void)args.number(key);
        (void)args.u32(key);
        (void)args.boolean(key);
        if (auto value = args.value(key)) (void)commands::setting_text(*value);
        if (auto member = args.member(key)) (void)commands::decode_alert_rule(**member);
    }
    (void)commands::decode_alert_rule(payload);
    (void)commands::setting_text(payload);
    return 0;
}
