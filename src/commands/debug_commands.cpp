#include "commands/debug_commands.hpp"

#include "auto_detect/detect_results.hpp"
#include "commands/billing_commands.hpp"
#include "commands/command_reader.hpp"
#include "commands/debug.hpp"

namespace ledgerlark::commands {

namespace {
constexpr std::string_view kDebugDetectAll = "debug_detect_all";
}

std::vector<CommandSpec> debug_commands() {
    return {
        command(kDebugDetectAll, reads(), [](const state::AppHandle& app) {
            const auto home = search_home(app);
            return debug_detect_all(*app.env, [&](std::string id) {
                return auto_detect::auto_detect_one_task(*app.runtime, std::move(id), *app.env, home);
            });
        }),
    };
}

}  // namespace ledgerlark::commands
