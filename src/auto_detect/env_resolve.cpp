#include "auto_detect/env_resolve.hpp"

#include <cstdint>

#include "platform/files/user_home.hpp"
#include "platform/core/utf8.hpp"
#include "platform/files/foreign_file.hpp"
#include "platform/json/strict.hpp"
#include "providers/claude_code_home.hpp"

namespace ledgerlark::auto_detect {
namespace {

constexpr std::string_view kExportPrefix = "export ";

// Decodes the code point that starts at text[i] (valid UTF-8 is assumed) and its
// length in bytes.
std::pair<uint32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return {b, 1};
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + len > text.size()) return {0xFFFD, 1};
    uint32_t cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {cp, len};
}

// The Unicode White_Space property.
bool is_unicode_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto [cp, len] = decode_at(text, start);
        if (!is_unicode_space(cp)) break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the first byte of the last code point.
        std::size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        auto [cp, len] = decode_at(text, lead);
        if (!is_unicode_space(cp)) break;
        end = lead;
    }
    return text.substr(start, end - start);
}

std::optional<std::string> from_startup_files(std::string_view name, const std::filesystem::path& home) {
    for (auto file : kShellStartupFiles) {
        auto text = platform::read_foreign_file(home / file);
        if (!text || !platform::is_valid_utf8(*text)) continue;
        if (auto value = find_assignment(*text, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> from_claude_settings(std::string_view name, const std::filesystem::path& home) {
    auto text = platform::read_foreign_file(providers::claude_code_settings_file(home));
    if (!text) return std::nullopt;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto env = doc->find("env");
    if (env == doc->end() || !env->is_object()) return std::nullopt;
    auto member = env->find(std::string(name));
    if (member == env->end() || !member->is_string()) return std::nullopt;
    auto value = member->get<std::string>();
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> find_assignment(std::string_view text, std::string_view name) {
    if (name.empty()) return std::nullopt;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

        std::string_view line = trim_unicode(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.size() >= kExportPrefix.size() && line.starts_with(kExportPrefix))
            line = trim_unicode(line.substr(kExportPrefix.size()));
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '=') continue;

        std::string_view value = trim_unicode(line.substr(name.size() + 1));
        if (value.empty()) continue;
        char first = value.front();
        if ((first == '\'' || first == '"') && value.back() == first) {
            // A lone quote character starts and ends with itself: nothing inside.
            if (value.size() < 2) continue;
            value = value.substr(1, value.size() - 2);
            if (value.empty()) continue;
        }
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> resolve_env_var(std::string_view name, const platform::Environment& env,
                                           const std::optional<std::filesystem::path>& home) {
    if (auto value = env.get(name); value && !value->empty() && platform::is_valid_utf8(*value)) return value;
    if (!home) return std::nullopt;
    if (auto value = from_startup_files(name, *home)) return value;
    return from_claude_settings(name, *home);
}

std::optional<std::string> resolve_env_var(std::string_view name, const platform::Environment& env) {
    return resolve_env_var(name, env, platform::user_home(env));
}

}  // namespace ledgerlark::auto_detect
