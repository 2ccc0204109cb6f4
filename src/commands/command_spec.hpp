#pragma once
// One command the pages may call: its name and how it runs. Families build their
// entries with `command(...)` (command_reader.hpp), which declares the arguments
// in their reading order; the dispatcher only matches names and calls `run`.
#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "state/app_handle.hpp"
#include "state/app_state.hpp"

namespace ledgerlark::commands {

// Answers keep their key order (record fields come in their fixed order).
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// One call as a command's runner sees it: the page's argument object, the
// application state (null until start-up has stored it) and the handle.
struct CommandInvocation {
    std::string_view name;
    const nlohmann::json& payload;
    std::shared_ptr<state::AppState> state;
    const state::AppHandle& app;
};

struct CommandSpec {
    std::string_view name;
    std::function<CommandResult(const CommandInvocation&)> run;
};

// The error a command answers when the state is not stored yet.
std::string state_unavailable(std::string_view command);

// Runs one command on the caller's thread, as the dispatcher does; a body that
// throws answers the exception's text.
CommandResult run_command(const CommandSpec& spec, const nlohmann::json& payload,
                          std::shared_ptr<state::AppState> state, const state::AppHandle& app);

}  // namespace ledgerlark::commands
