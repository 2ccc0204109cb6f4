#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>

#include "prices/price_list.hpp"

namespace ledgerlark::prices {
namespace {

int64_t at(std::string_view date, int64_t ms_into_day = 0) { return *date_start_ms(date) + ms_into_day; }
constexpr int64_t kLastMs = 86'400'000 - 1;

PriceEntry row(std::string id, double input, std::string from, std::optional<std::string> end = std::nullopt) {
    PriceEntry e{std::move(id), input, input * 6, std::move(from)};
    e.end_date = std::move(end);
    return e;
}

// A model cut on 03-01 with a month's promotion in April, and one whose only
// price was temporary.
TEST(PriceHistory, EachTimeTakesTheRowInEffect) {
    const std::vector<PriceEntry> list = {
        row("m", 2.0, "2026-03-01"),
        row("m", 1.0, "2026-01-01"),
        row("m", 0.5, "2026-04-01", "2026-04-30"),
        row("t", 3.0, "2026-06-01", "2026-06-30"),
    };
    const struct {
        const char* model;
        int64_t time;
        std::optional<double> input;  // of the row taken; nothing: none
    } cases[] = {
        {"m", at("2025-12-31", kLastMs), 1.0},  // before the first row: the first
        {"m", at("2026-01-01"), 1.0},
        {"m", at("2026-02-28", kLastMs), 1.0},
        {"m", at("2026-03-01"), 2.0},           // from 00:00 UTC of its day
        {"m", at("2026-04-01"), 0.5},
        {"m", at("2026-04-30", kLastMs), 0.5},  // its end date is its last day
        {"m", at("2026-05-01"), 2.0},           // then the price it interrupted
        {"m", std::numeric_limits<int64_t>::max(), 2.0},
        {"t", at("2026-07-15"), 3.0},           // nothing after a temporary price: it stays
        {"t", at("2026-05-15"), 3.0},
        {"x", at("2026-03-01"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* e = price_at(list, c.model, c.time);
        EXPECT_EQ(e ? std::optional(e->input_per_mtok) : std::nullopt, c.input) << c.model << " at " << c.time;
    }
}

TEST(PriceHistory, ReadsEndsSourcesAndLongContextRates) {
    const auto list = parse_prices(R"({"anthropic": [], "openai": [
        {"model_id": "m", "input_per_mtok": 4, "cached_input_per_mtok": 0.4, "output_per_mtok": 20,
         "effective_date": "2026-08-21", "end_date": "2026-11-21", "source": "https://vendor.example/m",
         "long_context": {"above_input_tokens": 272000, "input_per_mtok": 8, "cached_input_per_mtok": 0.8,
                          "output_per_mtok": 30}}]})");
    ASSERT_TRUE(list.has_value()) << list.error();
    const auto& e = list->openai.at(0);
    EXPECT_EQ(e.end_date, "2026-11-21");
    EXPECT_EQ(e.source, "https://vendor.example/m");
    ASSERT_TRUE(e.long_context.has_value());
    EXPECT_EQ(e.long_context->above_input_tokens, 272000u);
    EXPECT_EQ(e.long_context->cached_input_per_mtok, 0.8);
    EXPECT_EQ(e.long_context->output_per_mtok, 30);
    EXPECT_EQ(e.from_ms(), at("2026-08-21"));
    EXPECT_EQ(e.until_ms(), at("2026-11-22"));
}

TEST(PriceHistory, ADateThatIsNoDayFailsTheList) {
    const auto parse = [](std::string_view members) {
        return parse_prices(std::string(R"({"anthropic": [], "openai": [{"model_id": "m", "input_per_mtok": 1,
            "output_per_mtok": 2, )") + std::string(members) + "}]}");
    };
    for (std::string_view bad : {R"("effective_date": "2026-02-30")", R"("effective_date": "2026-7-30")",
                                 R"("effective_date": "20260730")", R"("effective_date": "2026-07-30T00:00")",
                                 R"("effective_date": "2026-07-30", "end_date": "2026-07-29")",
                                 R"("effective_date": "2026-07-30", "end_date": 20260801)",
                                 R"("effective_date": "2026-07-30", "long_context": {"above_input_tokens": 272000,
                                     "input_per_mtok": 2, "cached_input_per_mtok": 0.2})",
                                 R"("effective_date": "2026-07-30", "long_context": {"above_input_tokens": -1,
                                     "input_per_mtok": 2, "cached_input_per_mtok": 0.2, "output_per_mtok": 3})",
                                 R"("effective_date": "2026-07-30", "source": 7)"})
        EXPECT_FALSE(parse(bad).has_value()) << bad;
    EXPECT_TRUE(parse(R"("effective_date": "2024-02-29", "end_date": "2024-02-29")").has_value());
}

// What the list says a model cost on a day: the prices of the changes it records.
TEST(PriceHistory, TheBundledListKeepsEachModelsPrices) {
    const auto& file = bundled_prices();
    const struct {
        bool openai;
        const char* model;
        const char* day;
        double input, cached, output;
    } cases[] = {
        {true, "gpt-5.6-terra", "2026-07-15", 2.5, 0.25, 15},
        {true, "gpt-5.6-terra", "2026-07-30", 2.0, 0.2, 12},
        {true, "gpt-5.6-luna", "2026-07-29", 1.0, 0.1, 6},
        {true, "gpt-5.6-luna", "2026-12-01", 0.2, 0.02, 1.2},
        {true, "gpt-5.6-sol", "2026-08-20", 5, 0.5, 30},
        {true, "gpt-5.6-sol", "2026-08-21", 4, 0.4, 20},
        {true, "gpt-6.3-astra", "2026-12-11", 8, 0.4, 40},
        {false, "claude-sonnet-5-5", "2026-10-06", 2, 0.2, 10},
        {false, "claude-sonnet-5-5", "2026-10-07", 2, 0.1, 10},
    };
    for (const auto& c : cases) {
        const auto* e = price_at(c.openai ? file.openai : file.anthropic, c.model, at(c.day, 12 * 3'600'000));
        ASSERT_NE(e, nullptr) << c.model;
        EXPECT_EQ(e->input_per_mtok, c.input) << c.model << " " << c.day;
        EXPECT_EQ(e->cached_input_price(), c.cached) << c.model << " " << c.day;
        EXPECT_EQ(e->output_per_mtok, c.output) << c.model << " " << c.day;
    }
    // Every row says where its price is published, and no model has two rows
    // from one day (which would leave the row in effect to the list's order,
    // and the price table's key to the first).
    for (const auto* list : {&file.anthropic, &file.openai}) {
        std::set<std::pair<std::string, std::string>> days;
        for (const auto& e : *list) {
            EXPECT_FALSE(e.source.empty()) << e.model_id << " " << e.effective_date;
            EXPECT_TRUE(days.insert({e.model_id, e.effective_date}).second) << e.model_id << " " << e.effective_date;
        }
    }
}

}  // namespace
}  // namespace ledgerlark::prices
