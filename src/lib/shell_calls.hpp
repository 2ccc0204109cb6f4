#pragma once
// The shell operations the pages call over POST /shell/<family>/<operation>.
// Built here: the address opener (opener/open_url), for the launch token and for
// every window of the capability. The other operations the capability grants go
// to the desktop's windows (`WindowCalls`); the launch token has no window, and
// without a desktop (headless) no caller has one, so they answer an error.
// Anything the capability does not grant is refused.
#include <functional>
#include <memory>

#include "platform/core/env.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/server/command_call.hpp"

namespace ledgerlark::app {

inline constexpr const char* kNoWindow = "This caller has no window";
inline constexpr const char* kOperationRefused = "Operation not allowed: ";

// Runs a granted window operation of a window caller (the desktop shell).
using WindowCalls = std::function<void(platform::server::ShellCall call)>;

platform::server::ShellHandler make_shell_handler(std::shared_ptr<const platform::Environment> env,
                                                  std::shared_ptr<platform::runtime::Runtime> runtime,
                                                  WindowCalls windows = {});

}  // namespace ledgerlark::app
