#pragma once
// What a provider spent in the last day and in the day before, from its stored
// billing rows. Each row holds the amount of its period (the month) up to its
// fetch, so the spend between two rows is the growth of that amount, or the
// new period's whole amount where a period begins between them; the spend is
// spread evenly over the time between the rows (from the period's start where
// that lies between them) and each day takes its share.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ledgerlark::alerts {

inline constexpr int64_t kSpendDaySeconds = 24 * 60 * 60;

// One billing row, in the order the rows were stored.
struct SpendPoint {
    int64_t fetched_at = 0;    // Unix seconds
    int64_t period_start = 0;  // Unix seconds of the period's first day
    double amount = 0;         // the period's amount up to the fetch
    std::string currency;
};

struct TwoDays {
    double recent = 0;  // the 24 h before now
    double prior = 0;   // the 24 h before those
};

// Nothing when the rows do not reach back over both days (no row at or before
// 48 h ago): a day seen in part is not what was spent in it. A lower amount
// within a period counts as nothing spent; so does a row in another currency or
// an earlier period than the one before it (a clock set back), which starts the
// count afresh.
std::optional<TwoDays> spend_last_two_days(std::span<const SpendPoint> points, int64_t now);

}  // namespace ledgerlark::alerts
