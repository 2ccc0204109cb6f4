/*
 * Tests the CSV export: csv_escape and csv_amount on their own, then export_history_csv and
 * export_monthly_csv against a fresh database. The ExportCommands fixture inserts billing
 * snapshots with SQLite time expressions, so every date is relative to now, and day() asks SQLite
 * for the matching date text to build the expected output. The history export must keep the last
 * snapshot per provider and day within a window of days. The monthly export must keep the newest
 * snapshot of the current month per provider and end with a TOTAL line per currency. Both must
 * return an error when the snapshot table is missing.
 */
#include "commands/export.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <clocale>
#include <locale>

#include "support/db_helpers.hpp"

namespace ledgerlark::commands {
namespace {
using test::exec;
using test::text;

// A comma, quote, LF or CR makes a cell quoted with inner quotes doubled; a leading =, +, - or @
// gets an apostrophe. When both apply, the apostrophe goes inside the quotes, and characters after
// the first never trigger it.
TEST(CsvEscape, QuotesWhereNeededAndDefusesFormulas) {
    const std::pair<const char*, const char*> cases[] = {
        {"Anthropic", "Anthropic"},
        {"", ""},
        {"A, Inc", "\"A, Inc\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"=SUM(A1)", "'=SUM(A1)"},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@cmd", "'@cmd"},
        {"=a,b", "\"'=a,b\""},
        {"a=b", "a=b"},
        {"智谱 GLM (Z.ai)", "智谱 GLM (Z.ai)"},
    };
    for (const auto& [cell, written] : cases) EXPECT_EQ(csv_escape(cell), written) << cell;
}

// Decimal comma, dot separator and groups of three, so any formatting that follows the global C++
// locale would show in the output.
struct DecimalComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(CsvAmount, FourDecimalsWhateverTheLocale) {
    // A C++ locale with a decimal comma, and a C locale with one where the machine has it.
    std::locale saved_cpp = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    // Copied into a string because later setlocale calls may overwrite the buffer the returned
    // pointer refers to.
    std::string saved_c = std::setlocale(LC_ALL, nullptr);
    // The first of these locales the machine has wins; if it has neither, only the C++ side is
    // changed.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) break;
    const std::pair<double, const char*> cases[] = {
        {12.5, "12.5000"}, {0.123456, "0.1235"}, {-3, "-3.0000"}, {1234567.25, "1234567.2500"}, {0, "0.0000"}};
    for (const auto& [amount, written] : cases) EXPECT_EQ(csv_amount(amount), written);
    // Both locales are put back so later tests format numbers as before.
    std::setlocale(LC_ALL, saved_c.c_str());
    std::locale::global(saved_cpp);
}

class ExportCommands : public ::testing::Test {
protected:
    // A fresh database file inside the temporary directory.
    ExportCommands() : pool_(test::fresh(dir_.path())) {}

    // A snapshot fetched at `when` (an SQLite time expression).
    void snapshot(const char* provider, double cost, const std::string& when, const std::string& period_start = "'2020-01-01'",
                  const char* currency = "USD") {
        // period_start and when are SQL expressions inserted unquoted, so a date literal must
        // carry its own quotes, as the default does; period_end is fixed far in the future.
        exec(pool_, fmt::format("INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, "
                                "currency, fetched_at) VALUES ('{}', {}, '2099-12-31', {}, '{}', {})",
                                provider, period_start, cost, currency, when));
    }
    // The date text SQLite gives for that many days ago, in the form the export writes.
    std::string day(int days_ago) { return text(pool_, fmt::format("SELECT date('now', '-{} days')", days_ago)); }
    static std::string at(int days_ago, int hour) {
        // For example at(2, 3) is 03:00 on the day two days before today: back two days, to the
        // start of that day, then three hours on.
        return fmt::format("datetime('now', '-{} days', 'start of day', '+{} hours')", days_ago, hour);
    }

    // Declared before pool_, so it is constructed first; pool_'s initializer uses its path.
    test::TempDir dir_;
    db::DbPool pool_;
};

TEST_F(ExportCommands, HistoryIsTheLastSnapshotPerProviderAndDay) {
    // With no snapshots the export is the header alone.
    EXPECT_EQ(export_history_csv(pool_, 30), "Provider,Category,Date,Cost,Currency\n");

    // Costs 1 to 5 at 01:00 to 05:00 of the same day; only the 05:00 one, cost 5, is exported.
    for (int h = 1; h <= 5; ++h) snapshot("anthropic", h, at(2, h));  // five on one day: the 5th counts
    snapshot("anthropic", 7.5, at(1, 3));
    snapshot("anthropic", 0.123456, at(3, 3));
    snapshot("openai", 9, at(1, 3));
    // Forty days back lies outside the 30-day window and is left out.
    snapshot("openai", 100, at(40, 3));  // outside the window
    // Three refreshes within one second: one line, the last stored.
    snapshot("deepseek", 2, at(1, 4));
    // All three share one timestamp; the output shows 1.0000, the cost of the last ones inserted.
    snapshot("deepseek", 1, at(1, 4));
    snapshot("deepseek", 1, at(1, 4));
    // The currency is kept per snapshot and written as stored.
    snapshot("zhipu", 1.25, at(2, 6), "'2020-01-01'", "CNY");
    // The display name replaces the id in the output and is escaped there; a disabled provider
    // still appears in history.
    exec(pool_, "UPDATE providers SET display_name = 'Open, \"AI\"', enabled = 0 WHERE id = 'openai'");

    auto csv = export_history_csv(pool_, 30);
    ASSERT_TRUE(csv.has_value()) << csv.error();
    // Days run newest first, and within a day rows run from the highest cost to the lowest.
    EXPECT_EQ(*csv, fmt::format("Provider,Category,Date,Cost,Currency\n"
                                "\"Open, \"\"AI\"\"\",AI,{0},9.0000,USD\n"
                                "Anthropic,AI,{0},7.5000,USD\n"
                                "DeepSeek,AI,{0},1.0000,USD\n"
                                "Anthropic,AI,{1},5.0000,USD\n"
                                "智谱 GLM (Z.ai),AI,{1},1.2500,CNY\n"
                                "Anthropic,AI,{2},0.1235,USD\n",
                                day(1), day(2), day(3)));

    // A window of zero days holds none of the snapshots, all of which are at least a day old.
    EXPECT_EQ(export_history_csv(pool_, 0), "Provider,Category,Date,Cost,Currency\n");
}

TEST_F(ExportCommands, MonthlyListsTheNewestOfThisMonthWithATotal) {
    const std::string header = "Provider,Category,Period Start,Period End,Cost,Currency\n";
    EXPECT_EQ(export_monthly_csv(pool_), header);
    // Fetched within the hour but with a period start in another month, so it is left out: the
    // month is chosen by period_start.
    snapshot("openai", 50, "datetime('now', '-1 hours')", "'2001-01-01'");  // another month only
    EXPECT_EQ(export_monthly_csv(pool_), header);

    const std::string month = "strftime('%Y-%m-01', 'now')";
    snapshot("anthropic", 1, "datetime('now', '-2 hours')", month);
    // The later snapshot replaces the earlier one, so 2.5 is listed, not 1.
    snapshot("anthropic", 2.5, "datetime('now', '-1 hours')", month);
    snapshot("openai", 10, "datetime('now', '-1 hours')", month);
    // The TOTAL in dollars is 12.5 (10 + 2.5): the duplicate is not added twice.
    snapshot("openai", 10, "datetime('now', '-1 hours')", month);  // the same second: counted once
    snapshot("kimi", 3, "datetime('now', '-1 hours')", month, "CNY");
    // A name starting with '=' gets the apostrophe in the output; the '|' is left alone.
    exec(pool_, "UPDATE providers SET display_name = '=cmd|x' WHERE id = 'kimi'");

    // SQLite's own text for the first day of this month, for the expected Period Start column.
    std::string first = text(pool_, "SELECT strftime('%Y-%m-01', 'now')");
    auto csv = export_monthly_csv(pool_);
    ASSERT_TRUE(csv.has_value()) << csv.error();
    // Yuan and dollars are totalled apart.
    EXPECT_EQ(*csv, header + fmt::format("OpenAI,AI,{0},2099-12-31,10.0000,USD\n"
                                         "'=cmd|x,AI,{0},2099-12-31,3.0000,CNY\n"
                                         "Anthropic,AI,{0},2099-12-31,2.5000,USD\n"
                                         "TOTAL,,{0},2099-12-31,12.5000,USD\n"
                                         "TOTAL,,{0},2099-12-31,3.0000,CNY\n",
                                         first));
}

TEST_F(ExportCommands, DatabaseFailureIsAnError) {
    // With the table gone both exports return an error rather than a header-only CSV.
    exec(pool_, "DROP TABLE billing_snapshots");
    EXPECT_FALSE(export_history_csv(pool_, 30).has_value());
    EXPECT_FALSE(export_monthly_csv(pool_).has_value());
}

}  // namespace
}  // namespace ledgerlark::commands
