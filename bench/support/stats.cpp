#include "stats.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ledgerlark::bench {

double percentile(std::vector<double> samples, int percent) {
    if (samples.empty()) fail("no samples");
    std::sort(samples.begin(), samples.end());
    const std::size_t rank = samples.size() * static_cast<std::size_t>(percent) / 100;
    return samples[std::min(samples.size() - 1, rank)];
}

void fail(std::string_view what) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
}

}  // namespace ledgerlark::bench
