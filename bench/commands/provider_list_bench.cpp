// Fills a database with one year of 15-minute refreshes (billing rows with a
// ~2 KB reply for the four providers with a billing call, eight quota rows for
// every provider), stores a credential for all ten providers, enables three
// fixed-cost subscriptions, and times collect_provider_data with the real
// credential status and Codex detection over an empty HOME. Prints the median
// and the 99th percentile, and the same with the status answered at once, which
// leaves the database share.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/billing.hpp"
#include "credential_status/credential_status.hpp"
#include "db/credentials.hpp"
#include "db/init.hpp"
#include "db/seed.hpp"
#include "platform/secret/memory_store.hpp"
#include "stats.hpp"
#include "support/temp_dir.hpp"
#include "year_of_refreshes.hpp"

using namespace ledgerlark;
using SteadyClock = std::chrono::steady_clock;
using bench::fail;

namespace {

constexpr int kCalls = 300;

// A year of refreshes, then three subscriptions switched on.
void fill(const db::DbPool& pool) {
    if (auto rows = bench::fill_year_of_refreshes(pool); !rows) fail(rows.error());
    if (auto r = pool.execute("UPDATE custom_subscriptions SET enabled = 1 WHERE id IN (1, 3, 6)"); !r)
        fail(r.error().message);
}

struct Figures {
    double median_ms;
    double p99_ms;
    std::size_t cards;
};

Figures time_list(const db::DbPool& pool, const commands::ProviderDataSources& sources) {
    std::vector<double> ms;
    std::size_t cards = 0;
    for (int i = 0; i < kCalls; ++i) {
        auto t0 = SteadyClock::now();
        auto list = commands::collect_provider_data(pool, sources);
        auto t1 = SteadyClock::now();
        if (!list) fail(list.error());
        cards = list->size();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return {bench::median(ms), bench::percentile(ms, 99), cards};
}

}  // namespace

int main() {
    const test::TempDir data_dir, home_dir;
    const auto& data = data_dir.path();
    const auto& home = home_dir.path();
    auto pool = db::init_database(data);
    if (!pool) fail(pool.error().message);

    auto fill_start = SteadyClock::now();
    fill(*pool);
    std::printf("filled %d billing rows in %.1f s (%.0f MiB file)\n", bench::kRefreshesPerYear * 4,
                std::chrono::duration<double>(SteadyClock::now() - fill_start).count(),
                std::filesystem::file_size(data / db::kDatabaseFileName) / 1048576.0);

    platform::secret::MemorySecretStore secrets;
    for (const auto& p : db::provider_seeds())
        if (auto r = db::store_credential(*pool, secrets, p.id, "bench-key-" + std::string(p.id) + "-0123456789"); !r)
            fail(r.error().message);

    platform::MapEnvironment env{{"HOME", home.string()}};
    const std::optional<std::filesystem::path> search_home = home;
    commands::ProviderDataSources live{
        .credential_status =
            [&](std::string_view id) {
                return credential_status::build_credential_status(*pool, secrets, id, env, search_home);
            },
        .detect_codex = [&] { return machine::detect_codex_credential(env); },
        .codex_pages = commands::codex_billing_pages(providers::ServiceUrls()),
        .clock = std::make_shared<platform::SystemClock>(),
    };
    commands::ProviderDataSources db_only = live;
    db_only.credential_status = [](std::string_view id) {
        auto s = providers::blank_credential_status(std::string(id));
        s.configured = true;
        return s;
    };

    const Figures full = time_list(*pool, live);
    const Figures stored = time_list(*pool, db_only);
    std::printf("collect_provider_data, %d calls, %zu cards (10 providers, 3 subscriptions):\n", kCalls, full.cards);
    std::printf("  with credential status   median %.3f ms   p99 %.3f ms (goal: median under 20 ms)\n",
                full.median_ms, full.p99_ms);
    std::printf("  database reads only      median %.3f ms   p99 %.3f ms\n", stored.median_ms, stored.p99_ms);
    return 0;
}
