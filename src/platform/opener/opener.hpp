#pragma once
// Opening an address with the desktop's default handler. Only the schemes the
// pages may open pass (mailto:, tel:, http://, https://, scheme in any letter
// case); the address then goes to `xdg-open` as its single argument, never
// through a shell.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/core/env.hpp"

namespace ledgerlark::platform::opener {

inline constexpr std::string_view kOpenerProgram = "xdg-open";
// How long xdg-open is given to report a failure; one still running then has
// handed the address on (some handlers stay in the foreground) and is reaped
// when it ends.
inline constexpr std::chrono::milliseconds kOpenerSettle{5000};

// Success when the address lies inside the allowed scope and holds no control
// character (NUL included), else a clear error.
std::expected<void, std::string> check_scope(std::string_view url);

// Checks the scope, finds xdg-open on the environment's PATH and starts it with
// the address unchanged. Fails when the address is refused, the program is
// missing or cannot start, or it ends with a failure status.
std::expected<void, std::string> open_url(std::string_view url, const Environment& env,
                                          std::chrono::milliseconds settle = kOpenerSettle);

}  // namespace ledgerlark::platform::opener
