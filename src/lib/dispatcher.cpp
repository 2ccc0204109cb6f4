#include "lib/dispatcher.hpp"

#include <nlohmann/json.hpp>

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
    auto result = commands::run_command(*spec, call.args, std::move(state), app_);
    if (result)
        call.reply.ok(std::move(*result));
    else
        call.reply.error(std::move(result.error()));
    return true;
}

}  // namespace ledgerlark::app
