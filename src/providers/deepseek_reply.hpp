#pragma once
// Reading DeepSeek's balance reply into quota rows. Pure functions: no request is
// made here, so every reply shape can be checked without a service.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/records.hpp"

namespace ledgerlark::providers {

// The rows of a `/user/balance` reply, in order: `deepseek_is_available` (when the
// reply says), then per currency entry its balance, granted and topped-up rows.
// A reply that is not the expected record is Parse with the reader's text.
std::expected<std::vector<QuotaSnapshot>, ProviderError> deepseek_balance_rows(std::string_view body);

// A decimal amount written as text: optional sign, digits with an optional
// fraction and exponent, or the words inf/infinity/nan in any case. The whole
// text must be the number (no spaces). Read independent of the locale.
std::optional<double> read_decimal_text(std::string_view text);

// Unicode lower-casing (simple case mapping), for currency codes in row names.
std::string unicode_lower(std::string_view text);

// Three upper-case ASCII letters, the form of ISO 4217 codes ("CNY", "USD").
bool is_currency_code(std::string_view text);

}  // namespace ledgerlark::providers
