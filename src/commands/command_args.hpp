#pragma once
// Reading one command's named arguments from the page's argument object. Every
// reader checks the JSON kind first; a missing, null or ill-typed argument gives the
// argument error that names the key and the command, and the body does not run.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerlark::commands {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const nlohmann::json& payload) : command_(command), payload_(payload) {}

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    std::expected<std::optional<bool>, std::string> optional_bool(std::string_view key) const;
    std::expected<int64_t, std::string> integer(std::string_view key) const;
    std::expected<double, std::string> number(std::string_view key) const;
    std::expected<uint32_t, std::string> u32(std::string_view key) const;
    std::expected<bool, std::string> boolean(std::string_view key) const;
    // Any JSON value; a missing key is still an error (the body checks the kind).
    std::expected<nlohmann::json, std::string> value(std::string_view key) const;
    // The raw member for record decoders, or the missing/null error.
    std::expected<const nlohmann::json*, std::string> member(std::string_view key) const;

    // The argument error for `key` with the decoder's message.
    std::string invalid(std::string_view key, std::string_view message) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    std::string missing(std::string_view key) const;

    std::string_view command_;
    const nlohmann::json& payload_;
};

}  // namespace ledgerlark::commands
