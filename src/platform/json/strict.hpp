#pragma once
// Strict typed reading of JSON members. nlohmann's get<uint64_t>() turns 12.5 into
// 12 and -1 into a huge number without a word; these readers check the kind first,
// tell an absent member from a null one, and report every failure as text.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerlark::json {

using Json = nlohmann::json;
using Error = std::string;

// Parses text; the error names line and column. Text nested deeper than
// kMaxJsonDepth (nesting.hpp) is refused unread.
std::expected<Json, Error> parse(std::string_view text);

enum class Presence { absent, null, value };
Presence presence(const Json& object, std::string_view key);

// Kind checks on one value. `what` names the value in the error ("`used`").
std::expected<uint64_t, Error> as_u64(const Json& v, std::string_view what);  // non-negative integer
std::expected<int64_t, Error> as_i64(const Json& v, std::string_view what);   // integer
std::expected<double, Error> as_f64(const Json& v, std::string_view what);    // any number
std::expected<std::string, Error> as_string(const Json& v, std::string_view what);
std::expected<bool, Error> as_bool(const Json& v, std::string_view what);

// Optional members: absent or null give nothing; a value of the wrong kind fails.
std::expected<std::optional<uint64_t>, Error> optional_u64(const Json& object, std::string_view key);
std::expected<std::optional<int64_t>, Error> optional_i64(const Json& object, std::string_view key);
std::expected<std::optional<double>, Error> optional_f64(const Json& object, std::string_view key);
std::expected<std::optional<std::string>, Error> optional_string(const Json& object, std::string_view key);
std::expected<std::optional<bool>, Error> optional_bool(const Json& object, std::string_view key);

// Required members: absent ("missing field `key`"), null or the wrong kind fail.
std::expected<uint64_t, Error> required_u64(const Json& object, std::string_view key);
std::expected<int64_t, Error> required_i64(const Json& object, std::string_view key);
std::expected<double, Error> required_f64(const Json& object, std::string_view key);
std::expected<std::string, Error> required_string(const Json& object, std::string_view key);
std::expected<bool, Error> required_bool(const Json& object, std::string_view key);

// The member as an object or array: absent or null give nullptr, another kind fails.
std::expected<const Json*, Error> optional_object(const Json& object, std::string_view key);
std::expected<const Json*, Error> optional_array(const Json& object, std::string_view key);
std::expected<const Json*, Error> required_object(const Json& object, std::string_view key);
std::expected<const Json*, Error> required_array(const Json& object, std::string_view key);

// Overflow-checked sum of token counts.
std::expected<uint64_t, Error> checked_add(uint64_t a, uint64_t b);

// A short description of a value's kind, for error texts ("floating point `12.5`").
std::string describe(const Json& v);

}  // namespace ledgerlark::json
