#include "commands/command_spec.hpp"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ledgerlark::commands {

std::string state_unavailable(std::string_view command) {
    return fmt::format("state not managed for field `state` on command `{}`", command);
}

CommandResult run_command(const CommandSpec& spec, const nlohmann::json& payload,
                          std::shared_ptr<state::AppState> state, const state::AppHandle& app) {
    const CommandInvocation call{spec.name, payload, std::move(state), app};
    try {
        return spec.run(call);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace ledgerlark::commands
