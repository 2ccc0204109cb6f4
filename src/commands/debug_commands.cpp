#include "commands/debug_commands.hpp"

#include "auto_detect/detect_results.hpp"
#include "commands/debug.hpp"

namespace ledgerlark::commands {

namespace {
constexpr std::string_view kDebugDetectAll = "debug_detect_all";
}

std::vector<app::CommandSpec> debug_commands() {
    return {
        {kDebugDetectAll,
         [](const app::CommandInvocation& call) -> app::CommandResult {
             const state::AppHandle& app = call.app;
             std::optional<std::filesystem::path> home;
             if (!app.home.empty()) home = app.home;
             auto report = debug_detect_all(*app.env, [&](std::string id) {
                 return auto_detect::auto_detect_one_task(*app.runtime, std::move(id), *app.env, home);
             });
             return nlohmann::json(to_json(report));
         }},
    };
}

}  // namespace ledgerlark::commands
