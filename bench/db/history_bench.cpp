// Fills a database with one year of 15-minute refreshes (billing rows for the
// four providers with a billing call, each with a ~2 KB reply; the quota rows of
// every provider's latest refresh) and prints the median time of what the
// provider list reads for all ten providers: the newest billing row, the newest
// quota rows and the 30-day history.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/init.hpp"
#include "db/queries.hpp"
#include "db/seed.hpp"
#include "stats.hpp"
#include "support/temp_dir.hpp"
#include "year_of_refreshes.hpp"

using namespace ledgerlark;
using Clock = std::chrono::steady_clock;
using bench::fail;
using bench::median;

namespace {

constexpr int kRounds = 200;

}  // namespace

int main() {
    const test::TempDir tmp;
    const std::filesystem::path& dir = tmp.path();
    auto pool = db::init_database(dir);
    if (!pool) fail(pool.error().message);

    auto fill_start = Clock::now();
    auto filled = bench::fill_year_of_refreshes(*pool);
    if (!filled) fail(filled.error());
    const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();
    std::printf("filled %d billing rows in %.1f s (%.0f MiB file)\n", *filled, fill_s,
                std::filesystem::file_size(dir / "data.db") / 1048576.0);

    std::vector<double> all, history, billing, quotas;
    std::size_t points = 0;
    for (int round = 0; round < kRounds; ++round) {
        double h = 0, b = 0, q = 0;
        for (const auto& p : db::provider_seeds()) {
            auto t0 = Clock::now();
            auto latest = db::latest_billing_snapshot(*pool, p.id);
            auto t1 = Clock::now();
            auto rows = db::latest_quota_snapshots(*pool, p.id);
            auto t2 = Clock::now();
            auto hist = db::daily_cost_history(*pool, p.id, 30);
            auto t3 = Clock::now();
            if (!latest || !rows || !hist) fail("query failed");
            if (round == 0) points += hist->size();
            b += std::chrono::duration<double, std::milli>(t1 - t0).count();
            q += std::chrono::duration<double, std::milli>(t2 - t1).count();
            h += std::chrono::duration<double, std::milli>(t3 - t2).count();
        }
        billing.push_back(b);
        quotas.push_back(q);
        history.push_back(h);
        all.push_back(b + q + h);
    }
    std::printf("history points for all providers: %zu\n", points);
    std::printf("median over %d rounds, all ten providers together:\n", kRounds);
    std::printf("  newest billing row   %.3f ms\n", median(billing));
    std::printf("  newest quota rows    %.3f ms\n", median(quotas));
    std::printf("  30-day history       %.3f ms\n", median(history));
    std::printf("  total                %.3f ms (goal: under 5 ms)\n", median(all));
    return 0;
}
