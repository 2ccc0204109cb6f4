#pragma once
// The price list of the language models, USD per million tokens, compiled in from
// data/prices.json: the one source of every price the program applies or seeds.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerlark::prices {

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

    double cached_input_price() const { return cached_input_per_mtok.value_or(input_per_mtok); }
};

struct PricesFile {
    std::vector<PriceEntry> anthropic;
    std::vector<PriceEntry> openai;
};

// Parses a price list: unknown keys are skipped; a missing list, a repeated key,
// a missing or mistyped member fails with the reason.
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

}  // namespace ledgerlark::prices
