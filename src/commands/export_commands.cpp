#include "commands/export_commands.hpp"

#include "commands/command_reader.hpp"
#include "commands/export.hpp"

namespace ledgerlark::commands {

namespace {
constexpr std::string_view kHistory = "export_history_csv";
constexpr std::string_view kMonthly = "export_monthly_csv";
constexpr std::string_view kDaysKey = "days";
}  // namespace

std::vector<CommandSpec> export_commands() {
    return {
        command(kHistory, reads(arg::U32{kDaysKey}, arg::kState),
                [](const state::AppHandle&, uint32_t days, const StatePtr& st) {
                    return export_history_csv(st->db, days);
                }),
        command(kMonthly, reads(arg::kState),
                [](const state::AppHandle&, const StatePtr& st) { return export_monthly_csv(st->db); }),
    };
}

}  // namespace ledgerlark::commands
