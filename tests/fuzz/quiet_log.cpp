// Every fuzz target runs with the program's log off: its DEBUG lines would
// drown libFuzzer's own report. libFuzzer calls this once before the first
// input; the replay main calls it too.
#include <cstdint>

#include "platform/core/log.hpp"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    ledgerlark::log::install(ledgerlark::log::filter_from_variable(""), false);
    return 0;
}
