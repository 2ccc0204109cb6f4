#pragma once
// The one entry for the pages' commands: match the name, run the body as its own
// task on the runtime, answer once. Only `get_auto_detect_results` is answered in
// place (a copy of a map of at most ten entries).
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/command_args.hpp"
#include "platform/server/command_call.hpp"
#include "state/app_handle.hpp"
#include "state/app_state.hpp"

namespace ledgerlark::app {

inline constexpr std::string_view kGetAutoDetectResults = "get_auto_detect_results";

// What a body gets: its arguments (read by the body in the command's order), the
// application state (null until start-up has stored it) and the application handle.
struct CommandInvocation {
    const CommandArgs& args;
    std::shared_ptr<state::AppState> state;
    const state::AppHandle& app;
};

// Answers keep their key order (record fields come in their fixed order).
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
using CommandBody = std::function<CommandResult(const CommandInvocation&)>;

struct CommandSpec {
    std::string_view name;
    CommandBody body;
};

// The error a body answers when the state is not stored yet.
std::string state_unavailable(std::string_view command);

// The state, or the state error for the command.
std::expected<std::shared_ptr<state::AppState>, std::string> require_state(const CommandInvocation& call,
                                                                           std::string_view command);

class Dispatcher {
public:
    Dispatcher(std::vector<CommandSpec> commands, state::AppHandle app);

    // Stores the state once; a second state is dropped and the first one stays.
    void manage_state(std::shared_ptr<state::AppState> state);

    // True when `call.name` is a command; the answer goes through call.reply,
    // from a task of its own for every command but get_auto_detect_results.
    bool dispatch(platform::server::CommandCall call) const;

private:
    const CommandSpec* find(std::string_view name) const;

    std::vector<CommandSpec> commands_;
    state::AppHandle app_;
    mutable std::mutex state_mutex_;
    std::shared_ptr<state::AppState> state_;
};

}  // namespace ledgerlark::app
