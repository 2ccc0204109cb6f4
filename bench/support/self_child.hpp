#pragma once
// Runs this benchmark program again as a child (/proc/self/exe with the given
// arguments) and returns what it wrote to standard output, so that each timed
// run has a process, and a peak memory, of its own.
#include <string>
#include <vector>

namespace ledgerlark::bench {

std::string run_self(const std::vector<std::string>& args);

}  // namespace ledgerlark::bench
