#include "alerts/spend.hpp"

#include <algorithm>

namespace ledgerlark::alerts {
namespace {

// The part of `amount`, spread evenly over [from, to], that falls in (start, end];
// all of it, at `to`, when the span is empty.
double share(double amount, int64_t from, int64_t to, int64_t start, int64_t end) {
    if (to <= from) return (to > start && to <= end) ? amount : 0.0;
    const int64_t lo = std::max(from, start);
    const int64_t hi = std::min(to, end);
    if (hi <= lo) return 0.0;
    return amount * double(hi - lo) / double(to - from);
}

}  // namespace

std::optional<TwoDays> spend_last_two_days(std::span<const SpendPoint> points, int64_t now) {
    const int64_t day_ago = now - kSpendDaySeconds;
    const int64_t two_days_ago = day_ago - kSpendDaySeconds;
    if (points.empty() || points.front().fetched_at > two_days_ago) return std::nullopt;
    TwoDays spent;
    for (size_t i = 1; i < points.size(); ++i) {
        const SpendPoint& before = points[i - 1];
        const SpendPoint& row = points[i];
        double amount = 0;
        int64_t from = before.fetched_at;
        if (row.currency != before.currency) {
            amount = 0;
        } else if (row.period_start == before.period_start) {
            amount = std::max(0.0, row.amount - before.amount);
        } else if (row.period_start > before.period_start) {
            // A new month: its amount so far, spent since it began.
            amount = std::max(0.0, row.amount);
            from = std::max(from, row.period_start);
        }
        if (!(amount > 0)) continue;  // also passes over NaN
        spent.recent += share(amount, from, row.fetched_at, day_ago, now);
        spent.prior += share(amount, from, row.fetched_at, two_days_ago, day_ago);
    }
    return spent;
}

}  // namespace ledgerlark::alerts
