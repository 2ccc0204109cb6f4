/*
 * Hands out one SystemClock, built on first call and then shared.
 */
#include "platform/core/clock.hpp"

namespace ledgerlark::platform {

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace ledgerlark::platform
