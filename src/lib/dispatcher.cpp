#include "lib/dispatcher.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "auto_detect/detect_results.hpp"

namespace ledgerlark::app {

Dispatcher::Dispatcher(std::vector<commands::CommandSpec> commands, state::AppHandle app)
    : commands_(std::move(commands)), app_(std::move(app)) {}

void Dispatcher::manage_state(std::shared_ptr<state::AppState> state) {
    std::lock_guard lock(state_mutex_);
    if (!state_) state_ = std::move(state);
}

const commands::CommandSpec* Dispatcher::find(std::string_view name) const {
    for (const auto& spec : commands_)
        if (spec.name.size() == name.size() && spec.name == name) return &spec;
    return nullptr;
}

bool Dispatcher::dispatch(platform::server::CommandCall call) const {
    std::shared_ptr<state::AppState> state;
    {
        std::lock_guard lock(state_mutex_);
        state = state_;
    }
    if (call.name == kGetAutoDetectResults) {
        // A copy of a map of at most ten entries.
        if (!state)
            call.reply.error(commands::state_unavailable(kGetAutoDetectResults));
        else
            call.reply.ok(auto_detect::presence_map(state->auto_detect_results.copy()));
        return true;
    }
    const commands::CommandSpec* spec = find(call.name);
    if (!spec) return false;
    const bool network = std::ranges::find(kNetworkCommands, call.name) != kNetworkCommands.end();
    if (network && app_.runtime) {
        // The job owns copies of all it uses: it may outlive this dispatcher.
        app_.runtime->spawn_network_detached(
            [spec = *spec, call = std::move(call), state = std::move(state), app = app_]() mutable {
                answer(spec, call, std::move(state), app);
            });
        return true;
    }
    answer(*spec, call, std::move(state), app_);
    return true;
}

void Dispatcher::answer(const commands::CommandSpec& spec, const platform::server::CommandCall& call,
                        std::shared_ptr<state::AppState> state, const state::AppHandle& app) {
    auto result = commands::run_command(spec, call.args, std::move(state), app);
    if (result)
        call.reply.ok(std::move(*result));
    else
        call.reply.error(std::move(result.error()));
}

}  // namespace ledgerlark::app
