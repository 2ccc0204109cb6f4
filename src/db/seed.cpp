#include "db/seed.hpp"

#include "platform/core/log.hpp"
#include "prices/price_list.hpp"
#include "providers/description.hpp"

namespace ledgerlark::db {

namespace {

constexpr std::string_view kLogTarget = "ledgerlark_lib::db";

constexpr std::string_view kInsertProvider =
    "INSERT OR IGNORE INTO providers (id, display_name, category, billing_url) VALUES (?, ?, ?, ?)";
// Insert if missing. Written as INSERT ... WHERE NOT EXISTS rather than INSERT OR
// IGNORE: an ignored insert still advances the AUTOINCREMENT counter, so every
// start would burn twenty ids.
constexpr std::string_view kInsertPrice =
    "INSERT INTO price_matrices (provider_id, model_id, input_per_mtok, output_per_mtok, effective_date, "
    "cached_input_per_mtok, cache_write_5m_per_mtok, cache_write_1h_per_mtok, end_date, long_context_above_tokens, "
    "long_input_per_mtok, long_cached_input_per_mtok, long_output_per_mtok) "
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13 WHERE NOT EXISTS (SELECT 1 FROM price_matrices "
    "WHERE provider_id = ?1 AND model_id = ?2 AND effective_date = ?5)";

// The cache columns came after the table; an older database gains them here
// (SQLite has no ADD COLUMN IF NOT EXISTS for the schema scripts to use).
constexpr std::string_view kPriceCacheColumns[] = {"cached_input_per_mtok", "cache_write_5m_per_mtok",
                                                   "cache_write_1h_per_mtok"};
constexpr std::string_view kHasPriceColumn = "SELECT 1 FROM pragma_table_info('price_matrices') WHERE name = ?1";

DbResult<void> add_price_cache_columns(Connection& conn) {
    for (const auto column : kPriceCacheColumns) {
        auto present = conn.fetch_optional(kHasPriceColumn, [](const auto&) { return true; }, column);
        if (!present) return std::unexpected(present.error());
        if (*present) continue;
        if (auto r = conn.execute_script(fmt::format("ALTER TABLE price_matrices ADD COLUMN {} REAL", column)); !r)
            return r;
    }
    return {};
}

}  // namespace

std::span<const ProviderSeed> provider_seeds() {
    static const std::vector<ProviderSeed> seeds = [] {
        std::vector<ProviderSeed> out;
        for (const auto& p : providers::provider_descriptions())
            out.push_back({p.id, p.display_name, p.category, providers::seeded_billing_page(p)});
        return out;
    }();
    return seeds;
}

// Each seeding runs in one transaction: one commit on a first start.
DbResult<void> seed_providers(const DbPool& pool) {
    auto tx = pool.begin();
    if (!tx) return std::unexpected(tx.error());
    for (const auto& p : provider_seeds()) {
        if (auto r = (*tx)->execute(kInsertProvider, p.id, p.display_name, p.category, p.billing_url); !r) return r;
    }
    return tx->commit();
}

void seed_price_matrices(const DbPool& pool) { seed_price_matrices(pool, prices::bundled_prices_json()); }

void seed_price_matrices(const DbPool& pool, std::string_view prices_text) {
    const auto& log = log::get(kLogTarget);
    auto prices = prices::parse_prices(prices_text);
    if (!prices) {
        log.warn("Failed to parse bundled prices.json: {}", prices.error());
        return;
    }
    // A row that fails is skipped alone: its statement's error leaves the transaction open.
    auto tx = pool.begin();
    if (tx) {
        if (auto r = add_price_cache_columns(**tx); !r)
            log.warn("Failed to add the price cache columns: {}", r.error().message);
    }
    const std::pair<std::string_view, const std::vector<prices::PriceEntry>*> lists[] = {
        {"anthropic", &prices->anthropic}, {"openai", &prices->openai}};
    for (const auto& [key, entries] : lists) {
        for (const auto& e : *entries) {
            const auto& l = e.long_context;
            const auto rate = [&](double prices::LongContextRates::*m) {
                return l ? std::optional<double>((*l).*m) : std::nullopt;
            };
            DbResult<void> r =
                tx ? (*tx)->execute(kInsertPrice, key, e.model_id, e.input_per_mtok, e.output_per_mtok,
                                    e.effective_date, e.cached_input_per_mtok, e.cache_write_5m_per_mtok,
                                    e.cache_write_1h_per_mtok, e.end_date,
                                    l ? std::optional<int64_t>(int64_t(l->above_input_tokens)) : std::nullopt,
                                    rate(&prices::LongContextRates::input_per_mtok),
                                    rate(&prices::LongContextRates::cached_input_per_mtok),
                                    rate(&prices::LongContextRates::output_per_mtok))
                   : std::unexpected(tx.error());
            if (!r) log.warn("Failed to seed price for {}/{}: {}", key, e.model_id, r.error().message);
        }
    }
    if (tx) {
        if (auto r = tx->commit(); !r) {
            log.warn("Failed to seed the price matrices: {}", r.error().message);
            return;
        }
    }
    log.debug("Price matrices seeded from bundled prices.json");
}

}  // namespace ledgerlark::db
