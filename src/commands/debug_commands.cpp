#include "commands/debug_commands.hpp"

#include "auto_detect/detect_results.hpp"
#include "commands/billing_commands.hpp"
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
             const auto home = search_home(app);
             auto report = debug_detect_all(*app.env, [&](std::string id) {
                 return auto_detect::auto_detect_one_task(*app.runtime, std::move(id), *app.env, home);
             });
             return json_answer(to_json(report));
         }},
    };
}

}  // namespace ledgerlark::commands
