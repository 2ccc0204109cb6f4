#pragma once
// The one entry for the pages' commands: match the name, run the command, answer
// once. The server calls this on its executor (the runtime's task pool), never on
// a request thread, so the command runs right here: one task per call.
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "commands/command_spec.hpp"
#include "platform/server/command_call.hpp"
#include "state/app_handle.hpp"
#include "state/app_state.hpp"

namespace ledgerlark::app {

inline constexpr std::string_view kGetAutoDetectResults = "get_auto_detect_results";

class Dispatcher {
public:
    Dispatcher(std::vector<commands::CommandSpec> commands, state::AppHandle app);

    // Stores the state once; a second state is dropped and the first one stays.
    void manage_state(std::shared_ptr<state::AppState> state);

    // True when `call.name` is a command; the answer goes through call.reply before
    // this returns. `get_auto_detect_results` is answered from the state's map.
    bool dispatch(platform::server::CommandCall call) const;

private:
    const commands::CommandSpec* find(std::string_view name) const;

    std::vector<commands::CommandSpec> commands_;
    state::AppHandle app_;
    mutable std::mutex state_mutex_;
    std::shared_ptr<state::AppState> state_;
};

}  // namespace ledgerlark::app
