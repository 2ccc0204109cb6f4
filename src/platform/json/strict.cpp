#include "platform/json/strict.hpp"

#include <fmt/format.h>

#include "platform/json/nesting.hpp"

namespace ledgerlark::json {
namespace {

constexpr std::string_view kTooDeep = "JSON nested deeper than {} levels";

Error invalid_type(const Json& v, std::string_view expected, std::string_view what) {
    return fmt::format("invalid type: {}, expected {} for {}", describe(v), expected, what);
}

const Json* find(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string quoted(std::string_view key) { return fmt::format("`{}`", key); }

template <class T, class Fn>
std::expected<std::optional<T>, Error> optional_of(const Json& object, std::string_view key, Fn fn) {
    const Json* v = find(object, key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = fn(*v, quoted(key));
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(*r);
}

template <class T, class Fn>
std::expected<T, Error> required_of(const Json& object, std::string_view key, Fn fn) {
    const Json* v = find(object, key);
    if (!v) return std::unexpected(fmt::format("missing field {}", quoted(key)));
    return fn(*v, quoted(key));
}

std::expected<const Json*, Error> container(const Json& object, std::string_view key, bool want_object,
                                            bool required) {
    const Json* v = find(object, key);
    if (!v || v->is_null()) {
        if (!required) return nullptr;
        if (!v) return std::unexpected(fmt::format("missing field {}", quoted(key)));
    }
    if (want_object ? !v->is_object() : !v->is_array())
        return std::unexpected(invalid_type(*v, want_object ? "an object" : "a sequence", quoted(key)));
    return v;
}

}  // namespace

std::expected<Json, Error> parse(std::string_view text) {
    if (!nesting_within(text)) return std::unexpected(fmt::format(kTooDeep, kMaxJsonDepth));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

Presence presence(const Json& object, std::string_view key) {
    const Json* v = find(object, key);
    if (!v) return Presence::absent;
    return v->is_null() ? Presence::null : Presence::value;
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::string: return fmt::format("string {}", v.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unknown value";
    }
}

std::expected<uint64_t, Error> as_u64(const Json& v, std::string_view what) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::unexpected(invalid_type(v, "a non-negative integer", what));
}

std::expected<int64_t, Error> as_i64(const Json& v, std::string_view what) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT64_MAX)) return int64_t(v.get<uint64_t>());
    return std::unexpected(invalid_type(v, "an integer", what));
}

std::expected<double, Error> as_f64(const Json& v, std::string_view what) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(invalid_type(v, "a number", what));
}

std::expected<std::string, Error> as_string(const Json& v, std::string_view what) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, "a string", what));
}

std::expected<bool, Error> as_bool(const Json& v, std::string_view what) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, "a boolean", what));
}

std::expected<std::optional<uint64_t>, Error> optional_u64(const Json& o, std::string_view k) { return optional_of<uint64_t>(o, k, as_u64); }
std::expected<std::optional<int64_t>, Error> optional_i64(const Json& o, std::string_view k) { return optional_of<int64_t>(o, k, as_i64); }
std::expected<std::optional<double>, Error> optional_f64(const Json& o, std::string_view k) { return optional_of<double>(o, k, as_f64); }
std::expected<std::optional<std::string>, Error> optional_string(const Json& o, std::string_view k) { return optional_of<std::string>(o, k, as_string); }
std::expected<std::optional<bool>, Error> optional_bool(const Json& o, std::string_view k) { return optional_of<bool>(o, k, as_bool); }

std::expected<uint64_t, Error> required_u64(const Json& o, std::string_view k) { return required_of<uint64_t>(o, k, as_u64); }
std::expected<int64_t, Error> required_i64(const Json& o, std::string_view k) { return required_of<int64_t>(o, k, as_i64); }
std::expected<double, Error> required_f64(const Json& o, std::string_view k) { return required_of<double>(o, k, as_f64); }
std::expected<std::string, Error> required_string(const Json& o, std::string_view k) { return required_of<std::string>(o, k, as_string); }
std::expected<bool, Error> required_bool(const Json& o, std::string_view k) { return required_of<bool>(o, k, as_bool); }

std::expected<const Json*, Error> optional_object(const Json& o, std::string_view k) { return container(o, k, true, false); }
std::expected<const Json*, Error> optional_array(const Json& o, std::string_view k) { return container(o, k, false, false); }
std::expected<const Json*, Error> required_object(const Json& o, std::string_view k) { return container(o, k, true, true); }
std::expected<const Json*, Error> required_array(const Json& o, std::string_view k) { return container(o, k, false, true); }

std::expected<uint64_t, Error> checked_add(uint64_t a, uint64_t b) {
    uint64_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::unexpected(Error("token count overflows 64 bits"));
    return out;
}

}  // namespace ledgerlark::json
