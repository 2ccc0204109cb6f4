#pragma once
// Money and percentages as the alert texts write them, by the same rule the pages
// use: sign before the symbol ("-$15.00", "-¥10.50"), a comma between thousands,
// two decimals, a non-zero amount under 0.005 as "<$0.01"; percentages with one
// decimal. Rounding is half away from zero on the decimal value, after a relative
// nudge of 1e-9 (capped at a millionth of the last digit) so that a value such as
// 1.005 or 95.55, stored a hair below its decimal, rounds as written.
#include <string>
#include <string_view>

namespace ledgerlark::alerts {

// "USD" → "$", "CNY" → "¥", "EUR" → "€", "GBP" → "£"; any other code is written
// before the digits with a space ("CHF 5.00").
std::string format_money(double amount, std::string_view currency);

// A percentage with one decimal, without the sign: 150.25 → "150.3".
std::string format_percent(double percent);

}  // namespace ledgerlark::alerts
