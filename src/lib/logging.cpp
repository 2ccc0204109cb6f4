#include "lib/logging.hpp"

#include <unistd.h>

#include <string>

#include "platform/core/log.hpp"

namespace ledgerlark::app {

bool log_colour_wanted(const platform::Environment& env, bool stdout_is_terminal) {
    const auto no_color = env.get("NO_COLOR");
    return stdout_is_terminal && !(no_color && !no_color->empty());
}

void init_logging(const platform::Environment& env) {
    const auto filter = log::filter_from_variable(env.get(log::kFilterVariable));
    log::install(filter, log_colour_wanted(env, ::isatty(STDOUT_FILENO) == 1));
}

}  // namespace ledgerlark::app
