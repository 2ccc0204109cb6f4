#pragma once
// The one entry for the pages' commands: match the name, run the command, answer
// once. The server calls this on its executor (the runtime's task pool), never on
// a request thread, so the command runs right here: one task per call. The
// commands that wait on other services move to the runtime's network pool, so
// that slow services never hold the threads of the commands that read the
// database.
#include <array>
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
inline constexpr std::array<std::string_view, 3> kNetworkCommands = {"refresh_provider", "refresh_all_providers",
                                                                     "test_credential"};

class Dispatcher {
public:
    Dispatcher(std::vector<commands::CommandSpec> commands, state::AppHandle app);

    // Stores the state once; a second state is dropped and the first one stays.
    void manage_state(std::shared_ptr<state::AppState> state);

    // True when `call.name` is a command; the answer goes through call.reply before
    // this returns, or later for a network command (when the handle has a
    // runtime). `get_auto_detect_results` is answered from the state's map.
    bool dispatch(platform::server::CommandCall call) const;

private:
    const commands::CommandSpec* find(std::string_view name) const;
    static void answer(const commands::CommandSpec& spec, const platform::server::CommandCall& call,
                       std::shared_ptr<state::AppState> state, const state::AppHandle& app);

    std::vector<commands::CommandSpec> commands_;
    state::AppHandle app_;
    mutable std::mutex state_mutex_;
    std::shared_ptr<state::AppState> state_;
};

}  // namespace ledgerlark::app
