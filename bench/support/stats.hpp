#pragma once
// Figures over timed samples, the same rule in every benchmark.
#include <string_view>
#include <vector>

namespace ledgerlark::bench {

// The sample at rank floor(n * percent / 100) of the sorted samples (the last one
// at most): percentile(v, 50) is the median, percentile(v, 99) the 99th
// percentile. The samples must not be empty.
double percentile(std::vector<double> samples, int percent);
inline double median(std::vector<double> samples) { return percentile(std::move(samples), 50); }

// Prints the text to standard error and ends the program with status 1.
[[noreturn]] void fail(std::string_view what);

}  // namespace ledgerlark::bench
