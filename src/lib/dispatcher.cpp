#include "lib/dispatcher.hpp"

#include <fmt/format.h>

#include "auto_detect/detect_results.hpp"

namespace ledgerlark::app {

std::string state_unavailable(std::string_view command) {
    return fmt::format("state not managed for field `state` on command `{}`", command);
}

std::expected<std::shared_ptr<state::AppState>, std::string> require_state(const CommandInvocation& call,
                                                                           std::string_view command) {
    if (!call.state) return std::unexpected(state_unavailable(command));
    return call.state;
}

Dispatcher::Dispatcher(std::vector<CommandSpec> commands, state::AppHandle app)
    : commands_(std::move(commands)), app_(std::move(app)) {}

void Dispatcher::manage_state(std::shared_ptr<state::AppState> state) {
    std::lock_guard lock(state_mutex_);
    if (!state_) state_ = std::move(state);
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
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
        if (!state)
            call.reply.error(state_unavailable(kGetAutoDetectResults));
        else
            call.reply.ok(auto_detect::presence_map(state->auto_detect_results.copy()));
        return true;
    }
    const CommandSpec* spec = find(call.name);
    if (!spec) return false;
    // The body runs as its own task; nothing waits for it here. A task that never
    // runs (runtime shutting down) drops the reply, which then answers the call
    // with the server's no-answer error.
    app_.runtime->spawn_detached([spec, state, app = &app_, call = std::move(call)]() mutable {
        const CommandArgs args(spec->name, call.args);
        const CommandInvocation invocation{args, state, *app};
        CommandResult result = [&]() -> CommandResult {
            try {
                return spec->body(invocation);
            } catch (const std::exception& e) {
                return std::unexpected(std::string(e.what()));
            }
        }();
        if (result)
            call.reply.ok(std::move(*result));
        else
            call.reply.error(std::move(result.error()));
    });
    return true;
}

}  // namespace ledgerlark::app
