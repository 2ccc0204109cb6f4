#include "year_of_refreshes.hpp"

#include <vector>

#include "db/queries.hpp"
#include "db/seed.hpp"

namespace ledgerlark::bench {

std::expected<int, std::string> fill_year_of_refreshes(const db::DbPool& pool) {
    const std::string reply = "{\"data\":\"" + std::string(2000, 'r') + "\"}";
    int rows = 0;
    {
        auto tx = pool.begin();
        if (!tx) return std::unexpected(tx.error().message);
        for (int i = 0; i < kRefreshesPerYear; ++i) {
            const std::string minutes = "-" + std::to_string(i * 15) + " minutes";
            for (const char* id : kBillingProviders) {
                auto r = (*tx)->execute(
                    "INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, raw_json, "
                    "fetched_at) VALUES (?, '2025-06-01', '2025-06-30', ?, ?, datetime('now', ?))",
                    id, 0.01 * i, reply, minutes);
                if (!r) return std::unexpected(r.error().message);
                ++rows;
            }
        }
        if (auto r = tx->commit(); !r) return std::unexpected(r.error().message);
    }
    for (const auto& p : db::provider_seeds()) {
        std::vector<db::QuotaSnapshot> quotas;
        for (int q = 0; q < 8; ++q)
            quotas.push_back({std::string(p.id), std::string(p.id) + "_quota_" + std::to_string(q), 1.0 * q, 100.0,
                              std::string("2025-07-01T00:00:00+00:00")});
        if (auto r = db::replace_quota_snapshots(pool, p.id, quotas); !r) return std::unexpected(r.error().message);
    }
    return rows;
}

}  // namespace ledgerlark::bench
