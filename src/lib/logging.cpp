#include "lib/logging.hpp"

#include <string>

#include "platform/core/log.hpp"

namespace ledgerlark::app {

void init_logging(const platform::Environment& env) {
    const auto filter = log::filter_from_variable(env.get(log::kFilterVariable));
    const auto no_color = env.get("NO_COLOR");
    log::install(filter, !(no_color && !no_color->empty()));
}

}  // namespace ledgerlark::app
