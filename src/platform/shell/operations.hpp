#pragma once
// The window operations the pages call as POST /shell/<family>/<operation>.
// The caller is the label its window token maps to (the launch token never gets
// here: it has no window); "the current window" is always that label. A call naming another window
// ("label" in its arguments) may act only on a window the caller's page opened.
// Calls arrive on any thread, run on the GTK main thread and are answered after
// they ran.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/server/command_call.hpp"
#include "platform/shell/window_set.hpp"

namespace ledgerlark::platform::shell {

inline constexpr const char* kNotAllowed = "Operation not allowed: {}/{}";
inline constexpr const char* kNotSupported = "Operation not supported on this desktop: {}/{}";
inline constexpr const char* kNoSuchWindow = "No window labelled {}";
inline constexpr const char* kForeignWindow = "Window {} may act only on itself and the windows it opened";

using ShellResult = std::expected<nlohmann::json, std::string>;
using ShellReply = std::function<void(ShellResult)>;
// Whether the window with this label may call family/operation.
using Grant = std::function<bool(std::string_view label, std::string_view family, std::string_view operation)>;

class ShellOperations {
public:
    ShellOperations(WindowSet& windows, Grant grant);

    // Any thread. The reply is called exactly once, on the main thread.
    void call(std::string caller, std::string family, std::string operation, nlohmann::json args, ShellReply reply);

    // A window caller's call as the server hands it over: run on the main
    // thread, answered through its reply.
    void call(server::ShellCall call);

    // Main thread: the same, answered in place.
    ShellResult run(const std::string& caller, std::string_view family, std::string_view operation,
                    const nlohmann::json& args);

private:
    WindowSet& windows_;
    Grant grant_;
};

}  // namespace ledgerlark::platform::shell
