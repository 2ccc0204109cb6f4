/*
 * Typed readers over one command's JSON payload. Each reader looks up the key with find, checks
 * the JSON kind, and returns either the value or an error from missing or invalid that names the
 * key and the command. Only optional_text and optional_bool accept a missing key, and both read
 * null as empty; value passes null through, while every other reader rejects it.
 */
#include "commands/command_args.hpp"

#include <fmt/format.h>

#include "platform/json/strict.hpp"

namespace ledgerlark::commands {

const nlohmann::json* CommandArgs::find(std::string_view key) const {
    // A payload that is JSON but not an object has no members.
    if (!payload_.is_object()) return nullptr;
    auto it = payload_.find(key);
    // The pointer refers into the payload, which must outlive this CommandArgs because only a
    // reference to it is held.
    return it == payload_.end() ? nullptr : &*it;
}

std::string CommandArgs::invalid(std::string_view key, std::string_view message) const {
    // For example, key "alertId" on dismiss_alert gives: invalid args `alertId` for command
    // `dismiss_alert`: <message>.
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

std::string CommandArgs::missing(std::string_view key) const {
    // The command name appears twice here, once in the frame from invalid and once in the message.
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

namespace {
std::string wrong_type(const nlohmann::json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", json::describe(v), expected);
}
}  // namespace

std::expected<const nlohmann::json*, std::string> CommandArgs::member(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::unexpected(missing(key));
    // A null that is present is reported as a type error, not as a missing key.
    if (v->is_null()) return std::unexpected(invalid(key, wrong_type(*v, "a value")));
    return v;
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_string()) return std::unexpected(invalid(key, wrong_type(*v, "a string")));
    return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
    const auto* v = find(key);
    // An absent key and an explicit null both read as an empty optional.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(invalid(key, wrong_type(*v, "a string")));
    return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::optional<bool>, std::string> CommandArgs::optional_bool(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean()) return std::unexpected(invalid(key, wrong_type(*v, "a boolean")));
    return std::optional<bool>(v->get<bool>());
}

std::expected<int64_t, std::string> CommandArgs::integer(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::unexpected(missing(key));
    // nlohmann keeps 3.0 and 1e3 as floating point, so only true integers pass.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
    // Unsigned values above INT64_MAX are rejected, not wrapped; for example, 2^63 fails.
    if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(INT64_MAX)) return int64_t(v->get<uint64_t>());
    return std::unexpected(invalid(key, wrong_type(*v, "i64")));
}

std::expected<double, std::string> CommandArgs::number(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::unexpected(missing(key));
    // Any JSON number, integer or floating, converts to double.
    if (!v->is_number()) return std::unexpected(invalid(key, wrong_type(*v, "f64")));
    return v->get<double>();
}

std::expected<uint32_t, std::string> CommandArgs::u32(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::unexpected(missing(key));
    // Both integer storages pass when within 0..UINT32_MAX; -1, 4294967296 and floats such as 3.0
    // fail.
    if (v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX) return uint32_t(v->get<uint64_t>());
    if (v->is_number_integer() && !v->is_number_unsigned() && v->get<int64_t>() >= 0 &&
        v->get<int64_t>() <= int64_t(UINT32_MAX))
        return uint32_t(v->get<int64_t>());
    return std::unexpected(invalid(key, wrong_type(*v, "u32")));
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_boolean()) return std::unexpected(invalid(key, wrong_type(*v, "a boolean")));
    return v->get<bool>();
}

std::expected<nlohmann::json, std::string> CommandArgs::value(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::unexpected(missing(key));
    // Returns a copy of the value, null included.
    return *v;
}

}  // namespace ledgerlark::commands
