#pragma once
// The price list of the language models, USD per million tokens, compiled in from
// data/prices.json: the one source of every price the program applies or seeds.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerlark::prices {

// The rates of a request whose input is larger than `above_input_tokens`: the
// whole request is billed at them (OpenAI's long-context pricing).
struct LongContextRates {
    uint64_t above_input_tokens = 0;
    double input_per_mtok = 0;
    double cached_input_per_mtok = 0;
    double output_per_mtok = 0;
};

// One price of a model over a stretch of time: a model has a row per price it
// had, each from its effective date (00:00 UTC) until the next row's, or to the
// end of its end date when it was announced as temporary.
struct PriceEntry {
    std::string model_id;
    double input_per_mtok = 0;
    double output_per_mtok = 0;
    std::string effective_date;  // YYYY-MM-DD
    // Cache reads (OpenAI's cached input, Anthropic's cache hits); none: no
    // discount, priced as input.
    std::optional<double> cached_input_per_mtok;
    // Anthropic's prompt-cache writes with a 5-minute and a 1-hour lifetime.
    std::optional<double> cache_write_5m_per_mtok;
    std::optional<double> cache_write_1h_per_mtok;
    std::optional<LongContextRates> long_context;
    std::optional<std::string> end_date;  // YYYY-MM-DD, the last day it holds
    // Where the price is published (the vendor's page, else a page quoting it).
    std::string source;

    double cached_input_price() const { return cached_input_per_mtok.value_or(input_per_mtok); }
    // Milliseconds since 1970 (UTC) from which the row holds, and from which it
    // no longer does (INT64_MAX without an end date).
    int64_t from_ms() const;
    int64_t until_ms() const;
};

struct PricesFile {
    std::vector<PriceEntry> anthropic;
    std::vector<PriceEntry> openai;
};

// Parses a price list: unknown keys are skipped; a missing list, a repeated key,
// a missing or mistyped member, a date that is not a calendar date or an end
// before its start fails with the reason.
std::expected<PricesFile, std::string> parse_prices(std::string_view text);

// data/prices.json as compiled in.
std::string_view bundled_prices_json();

// The compiled-in list, parsed once; empty lists when it does not parse (the
// reason in `error`, when given).
const PricesFile& bundled_prices(std::string* error = nullptr);

// The model id a log names with what only tells its source or snapshot taken
// off: a provider prefix ("openai/gpt-5.5"), then one snapshot suffix: a date
// (-YYYYMMDD, -YYYY-MM-DD, -MMDD, @YYYYMMDD, @YYYY-MM-DD). Nothing else is cut, so
// gpt-5.4-mini stays gpt-5.4-mini.
std::string_view base_model_id(std::string_view model);

// The entry of exactly `model`, or else of its base_model_id; of equal ids the
// latest effective date. A listed id never prices a longer one (gpt-5 does not
// price gpt-5.5). Nothing when neither is listed.
const PriceEntry* find_model_price(std::span<const PriceEntry> list, std::string_view model);

// When one row of a model holds.
struct PriceSpan {
    int64_t from_ms = 0;
    int64_t until_ms = 0;
};

// Which of one model's rows is in effect at `time_ms`, by the rule of price_at;
// spans.size() when there are none.
size_t row_in_effect(std::span<const PriceSpan> spans, int64_t time_ms);

// Of the rows of `model_id` (exactly), the one in effect at `time_ms`: of those
// that hold then, the latest effective date. A time no row holds (before the
// first, or after a temporary price with nothing after it) takes the row nearest
// in time: the first after it, else the last before it. Nothing when no row has
// that id.
const PriceEntry* price_at(std::span<const PriceEntry> list, std::string_view model_id, int64_t time_ms);

// 00:00 UTC of a YYYY-MM-DD calendar date, in milliseconds since 1970.
std::optional<int64_t> date_start_ms(std::string_view date);

}  // namespace ledgerlark::prices
