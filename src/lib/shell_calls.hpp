#pragma once
// The shell operations the pages call over POST /shell/<family>/<operation>.
// Built here: the address opener (opener/open_url), for the launch token and for
// every window of the capability. Window operations need a native window; this
// build has none, so they answer an error. Anything the capability does not
// grant is refused.
#include <memory>

#include "platform/core/env.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/server/command_call.hpp"

namespace ledgerlark::app {

inline constexpr const char* kNoWindow = "This caller has no window";
inline constexpr const char* kOperationRefused = "Operation not allowed: ";

platform::server::ShellHandler make_shell_handler(std::shared_ptr<const platform::Environment> env,
                                                  std::shared_ptr<platform::runtime::Runtime> runtime);

}  // namespace ledgerlark::app
