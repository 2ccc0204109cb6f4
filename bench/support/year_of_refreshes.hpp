#pragma once
// Fills a database the way a year of 15-minute refreshes leaves it: billing rows
// (each with a ~2 KB reply) for the providers that have a billing call, and the
// quota rows of every provider's latest refresh.
#include <expected>
#include <string>

#include "db/pool.hpp"

namespace ledgerlark::bench {

inline constexpr int kRefreshesPerYear = 365 * 24 * 4;
inline constexpr const char* kBillingProviders[] = {"anthropic", "openai", "openrouter", "zhipu"};

// The number of billing rows written, or the database error text.
std::expected<int, std::string> fill_year_of_refreshes(const db::DbPool& pool);

}  // namespace ledgerlark::bench
