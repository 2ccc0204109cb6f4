#pragma once
// Rows a new database needs that the schema scripts do not insert: the providers
// and the compiled-in price list. Both only insert what is missing.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace ledgerlark::db {

// A provider row as a new database receives it (from the provider descriptions).
struct ProviderSeed {
    std::string_view id;
    std::string_view display_name;
    std::string_view category;
    std::string billing_url;
};

// The ten providers, in insertion order.
std::span<const ProviderSeed> provider_seeds();

// The first failing insert ends it with its error.
DbResult<void> seed_providers(const DbPool& pool);

// Never fails towards the caller: a broken list or a failing row is logged at
// WARN and skipped. `prices_text` defaults to the compiled-in list.
void seed_price_matrices(const DbPool& pool);
void seed_price_matrices(const DbPool& pool, std::string_view prices_text);

}  // namespace ledgerlark::db
