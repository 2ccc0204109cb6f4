#include "config/app_config.hpp"

#include <charconv>

namespace ledgerlark::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view s) {
    if (s.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!is_identifier_char(c)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::expected<std::uint64_t, std::string> number(std::string_view part, std::string_view text) {
    const std::string bad = "not a semantic version: \"" + std::string(text) + "\"";
    if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::unexpected(bad);
    for (char c : part)
        if (!is_digit(c)) return std::unexpected(bad);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) return std::unexpected(bad);
    return value;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (!valid_identifiers(v.build)) return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (!valid_identifiers(v.pre_release))
            return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
    }
    auto first = core.find('.');
    auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos) return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
    auto major = number(core.substr(0, first), text);
    auto minor = number(core.substr(first + 1, second - first - 1), text);
    auto patch = number(core.substr(second + 1), text);
    if (!major) return std::unexpected(major.error());
    if (!minor) return std::unexpected(minor.error());
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

bool is_http_url(std::string_view text) {
    std::string_view rest;
    if (text.starts_with("http://")) rest = text.substr(7);
    else if (text.starts_with("https://")) rest = text.substr(8);
    else return false;
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    if (authority.empty() || authority.find_first_of(" \t\r\n@") != std::string_view::npos) return false;
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
        auto port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!is_digit(c)) return false;
        authority = authority.substr(0, colon);
    }
    return !authority.empty();
}

}  // namespace ledgerlark::config
