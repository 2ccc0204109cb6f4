#pragma once
// The CSV exports of the stored billing snapshots: the per-day history over a
// look-back and the current month's newest cost per provider with a total line.
// Each is built whole in memory; "," between cells, "\n" after every line.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace ledgerlark::commands {

inline constexpr std::string_view kHistoryCsvHeader = "Provider,Category,Date,Cost,Currency";
inline constexpr std::string_view kMonthlyCsvHeader = "Provider,Category,Period Start,Period End,Cost,Currency";
inline constexpr std::string_view kMonthlyCsvTotal = "TOTAL";

// One text cell as written: a leading "=", "+", "-" or "@" gets a single quote
// before it so that a spreadsheet shows it as text; a cell holding a comma, a
// double quote, a line feed or a carriage return is put in double quotes with
// inner quotes doubled.
std::string csv_escape(std::string_view cell);

// Fixed point with four decimals, independent of the locale ("12.5000").
std::string csv_amount(double amount);

// One line per provider and day within the last `days` days (the day's last
// snapshot), newest day first, then the higher cost.
std::expected<std::string, std::string> export_history_csv(const db::DbPool& pool, uint32_t days);

// The newest snapshot of each provider whose period starts on the first of the
// current UTC month, highest cost first, then the total line when there is one.
std::expected<std::string, std::string> export_monthly_csv(const db::DbPool& pool);

}  // namespace ledgerlark::commands
