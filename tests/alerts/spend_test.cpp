#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "alerts/spend.hpp"

namespace ledgerlark::alerts {
namespace {

using namespace std::chrono;

constexpr int64_t kHour = 3600;

int64_t unix_of(year_month_day day) { return sys_days(day).time_since_epoch() / seconds(1); }

// Steady $10 a day from 1 December to 12 January, except $40 on 10 January,
// fetched hourly at half past; each row holds its month's amount so far.
struct SimulatedMonths {
    static constexpr double kSteady = 10, kHeavy = 40;
    const int64_t start = unix_of(2026y / December / 1);
    const int64_t january = unix_of(2027y / January / 1);
    const int64_t heavy_day = unix_of(2027y / January / 10);
    std::vector<SpendPoint> rows;

    double per_day(int64_t day_start) const { return day_start == heavy_day ? kHeavy : kSteady; }
    double month_to_date(int64_t t) const {
        const int64_t month = t >= january ? january : start;
        double total = 0;
        for (int64_t day = month; day < t; day += 24 * kHour)
            total += per_day(day) * double(std::min<int64_t>(t - day, 24 * kHour)) / double(24 * kHour);
        return total;
    }
    SimulatedMonths() {
        for (int64_t t = start + kHour / 2; t < unix_of(2027y / January / 13); t += kHour)
            rows.push_back({t, t >= january ? january : start, month_to_date(t), "USD"});
    }
    // What the check sees a minute after the fetch of row `i`.
    std::optional<TwoDays> at(size_t i) const {
        return spend_last_two_days(std::span(rows).first(i + 1), rows[i].fetched_at + 60);
    }
};

bool spikes(const TwoDays& d, double threshold) { return d.prior > 0 && d.recent > d.prior * (1 + threshold / 100); }

TEST(SpendLastTwoDays, SteadySpendReadsTheSameAcrossAMonthsStartAndAHeavyDayStandsOut) {
    const SimulatedMonths sim;
    size_t judged = 0;
    for (size_t i = 0; i < sim.rows.size(); ++i) {
        const int64_t now = sim.rows[i].fetched_at + 60;
        const auto spent = sim.at(i);
        if (now - sim.start < 48 * kHour + kHour / 2) {
            EXPECT_FALSE(spent) << "the first two days are not seen whole: " << i;
            continue;
        }
        ASSERT_TRUE(spent) << i;
        ++judged;
        const bool heavy_in_view = now > sim.heavy_day && now < sim.heavy_day + 72 * kHour;
        if (heavy_in_view) continue;
        // Steady days, the turn of the year included: each day reads $10 (the half
        // hour before midnight is the old month's and not seen in the new one).
        EXPECT_NEAR(spent->recent, 10, 0.25) << i;
        EXPECT_NEAR(spent->prior, 10, 0.25) << i;
        EXPECT_FALSE(spikes(*spent, 10)) << i;
    }
    EXPECT_GT(judged, 900u);

    // The evening of the heavy day: about 4x the day before.
    const auto heavy_evening = (sim.heavy_day + 23 * kHour - sim.start) / kHour;
    const auto spent = sim.at(size_t(heavy_evening));
    ASSERT_TRUE(spent);
    EXPECT_NEAR(spent->prior, 10, 0.1);
    EXPECT_NEAR(spent->recent, 10 * 0.5 / 24 + 40 * 23.5 / 24, 0.1);
    EXPECT_TRUE(spikes(*spent, 50));
    // The day after it spent a quarter of the one before.
    const auto next_evening = sim.at(size_t(heavy_evening + 24));
    ASSERT_TRUE(next_evening);
    EXPECT_FALSE(spikes(*next_evening, 0));
}

TEST(SpendLastTwoDays, RowsThatDoNotCountAsSpend) {
    const int64_t now = 100 * kHour;
    const int64_t p1 = 0, p2 = 50 * kHour;
    struct Case {
        const char* name;
        std::vector<SpendPoint> rows;
        std::optional<std::pair<double, double>> spent;  // recent, prior
    };
    const Case cases[] = {
        {"no row 48 h old", {{now - 47 * kHour, p1, 1, "USD"}, {now - kHour, p1, 5, "USD"}}, std::nullopt},
        {"one row only", {{now - 49 * kHour, p1, 1, "USD"}}, std::pair(0.0, 0.0)},
        {"each day's growth",
         {{now - 48 * kHour, p1, 1, "USD"}, {now - 24 * kHour, p1, 3, "USD"}, {now, p1, 9, "USD"}},
         std::pair(6.0, 2.0)},
        {"a growth spread over both days by time",
         {{now - 48 * kHour, p1, 0, "USD"}, {now - 12 * kHour, p1, 36, "USD"}, {now, p1, 36, "USD"}},
         std::pair(12.0, 24.0)},
        {"a lower amount in the same period is nothing spent",
         {{now - 48 * kHour, p1, 10, "USD"}, {now - 30 * kHour, p1, 4, "USD"}, {now - kHour, p1, 6, "USD"}},
         std::pair(2.0 * 23 / 29, 2.0 * 6 / 29)},
        {"a new period's amount from its start",
         {{now - 48 * kHour, p1, 500, "USD"}, {now - 40 * kHour, p2, 3, "USD"}, {now - 20 * kHour, p2, 7, "USD"}},
         std::pair(4.0 * 4 / 20, 3.0 + 4.0 * 16 / 20)},
        {"another currency starts afresh",
         {{now - 48 * kHour, p1, 1, "USD"}, {now - 30 * kHour, p1, 900, "CNY"}, {now - kHour, p1, 901, "CNY"}},
         std::pair(23.0 / 29, 6.0 / 29)},
        {"an earlier period (a clock set back) starts afresh",
         {{now - 48 * kHour, p2, 50, "USD"}, {now - 30 * kHour, p1, 400, "USD"}, {now - kHour, p1, 401, "USD"}},
         std::pair(23.0 / 29, 6.0 / 29)},
        {"rows stored out of time order count at the later one's time",
         {{now - 48 * kHour, p1, 0, "USD"}, {now - 2 * kHour, p1, 5, "USD"}, {now - 30 * kHour, p1, 8, "USD"}},
         std::pair(5.0 * 22 / 46, 5.0 * 24 / 46 + 3.0)},
    };
    for (const auto& c : cases) {
        const auto spent = spend_last_two_days(c.rows, now);
        ASSERT_EQ(spent.has_value(), c.spent.has_value()) << c.name;
        if (!spent) continue;
        EXPECT_NEAR(spent->recent, c.spent->first, 1e-9) << c.name;
        EXPECT_NEAR(spent->prior, c.spent->second, 1e-9) << c.name;
    }
}

}  // namespace
}  // namespace ledgerlark::alerts
