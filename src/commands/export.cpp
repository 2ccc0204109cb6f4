#include "commands/export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace ledgerlark::commands {
namespace {

// One row per provider and day: the day's last snapshot, where rows share that
// fetched_at (refreshes within one second) the highest id, as the cards' history
// picks it. The day is a range on fetched_at, so the (provider_id, fetched_at)
// index serves the inner search.
constexpr std::string_view kHistorySql =
    "SELECT p.display_name, p.category, date(b.fetched_at) AS day, b.cost_usd, b.currency "
    "FROM billing_snapshots b JOIN providers p ON p.id = b.provider_id "
    "WHERE b.fetched_at >= datetime('now', ?) "
    "AND b.id = (SELECT b2.id FROM billing_snapshots b2 "
    "WHERE b2.provider_id = b.provider_id AND b2.fetched_at >= date(b.fetched_at) "
    "AND b2.fetched_at < date(b.fetched_at, '+1 day') ORDER BY b2.fetched_at DESC, b2.id DESC LIMIT 1) "
    "ORDER BY day DESC, b.cost_usd DESC";

// One row per provider: its newest snapshot of the month, ties as above.
constexpr std::string_view kMonthlySql =
    "SELECT p.display_name, p.category, b.period_start, b.period_end, b.cost_usd, b.currency "
    "FROM billing_snapshots b JOIN providers p ON p.id = b.provider_id "
    "WHERE b.period_start = strftime('%Y-%m-01', 'now') "
    "AND b.id = (SELECT b2.id FROM billing_snapshots b2 "
    "WHERE b2.provider_id = b.provider_id AND b2.period_start = b.period_start "
    "ORDER BY b2.fetched_at DESC, b2.id DESC LIMIT 1) "
    "ORDER BY b.cost_usd DESC";

// Leading characters a spreadsheet takes as the start of a formula.
constexpr std::string_view kFormulaStarts = "=+-@";
constexpr std::string_view kNeedsQuotes = ",\"\n\r";

}  // namespace

std::string csv_escape(std::string_view cell) {
    std::string text;
    if (!cell.empty() && kFormulaStarts.find(cell.front()) != std::string_view::npos) text += '\'';
    text += cell;
    if (text.find_first_of(kNeedsQuotes) == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// fmt formats floating point without consulting the locale unless asked to.
std::string csv_amount(double amount) { return fmt::format("{:.4f}", amount); }

std::expected<std::string, std::string> export_history_csv(const db::DbPool& pool, uint32_t days) {
    auto rows = pool.fetch_all(
        kHistorySql,
        [](const db::Statement& s) { return std::tuple(s.text(0), s.text(1), s.text(2), s.real(3), s.text(4)); },
        fmt::format("-{} days", days));
    if (!rows) return std::unexpected(std::move(rows.error().message));
    std::string csv = fmt::format("{}\n", kHistoryCsvHeader);
    for (const auto& [name, category, day, cost, currency] : *rows)
        csv += fmt::format("{},{},{},{},{}\n", csv_escape(name), csv_escape(category), day, csv_amount(cost),
                           csv_escape(currency));
    return csv;
}

std::expected<std::string, std::string> export_monthly_csv(const db::DbPool& pool) {
    auto rows = pool.fetch_all(kMonthlySql, [](const db::Statement& s) {
        return std::tuple(s.text(0), s.text(1), s.text(2), s.text(3), s.real(4), s.text(5));
    });
    if (!rows) return std::unexpected(std::move(rows.error().message));
    std::string csv = fmt::format("{}\n", kMonthlyCsvHeader);
    // One total per currency, in the order the currencies first appear: yuan and
    // dollars are not added together.
    std::vector<std::pair<std::string, double>> totals;
    for (const auto& [name, category, start, end, cost, currency] : *rows) {
        csv += fmt::format("{},{},{},{},{},{}\n", csv_escape(name), csv_escape(category), start, end, csv_amount(cost),
                           csv_escape(currency));
        auto it = std::ranges::find(totals, currency, &std::pair<std::string, double>::first);
        if (it == totals.end()) totals.emplace_back(currency, cost);
        else it->second += cost;
    }
    if (!rows->empty()) {
        const auto& first = rows->front();
        for (const auto& [currency, total] : totals)
            csv += fmt::format("{},,{},{},{},{}\n", kMonthlyCsvTotal, std::get<2>(first), std::get<3>(first),
                               csv_amount(total), csv_escape(currency));
    }
    return csv;
}

}  // namespace ledgerlark::commands
