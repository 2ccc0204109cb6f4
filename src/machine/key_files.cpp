#include "machine/key_files.hpp"

#include "platform/core/unicode_text.hpp"
#include "platform/core/log.hpp"
#include "platform/core/utf8.hpp"
#include "platform/files/foreign_file.hpp"
#include "platform/json/strict.hpp"
#include "machine/codex_detect.hpp"
#include "machine/opencode_home.hpp"

namespace ledgerlark::machine {
namespace {

constexpr std::string_view kNotUtf8 = "not UTF-8";

std::optional<json::Json> read_json_object(const std::filesystem::path& file) {
    auto text = read_key_file(file);
    if (!text) return std::nullopt;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    return std::move(*doc);
}

// The member when it is a JSON string.
std::optional<std::string> string_member(const json::Json& object, std::string_view key) {
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::string> read_key_file(const std::filesystem::path& file) {
    auto text = platform::read_foreign_file(file);
    if (!text) {
        log::get(kKeyFileLogTarget).debug("auto_detect: {} not read: {}", file.string(), text.error());
        return std::nullopt;
    }
    if (!platform::is_valid_utf8(*text)) {
        log::get(kKeyFileLogTarget).debug("auto_detect: {} not read: {}", file.string(), kNotUtf8);
        return std::nullopt;
    }
    return std::move(*text);
}

std::optional<std::string> anthropic_key_from_files(const std::filesystem::path& home) {
    for (auto rel : kAnthropicKeyFiles) {
        auto text = read_key_file(home / rel);
        if (!text) continue;
        auto key = platform::trim_unicode(*text);
        if (key.starts_with(kAnthropicKeyPrefix)) return std::string(key);
    }
    return std::nullopt;
}

std::optional<std::string> openai_key_from_files(const std::filesystem::path& home) {
    for (auto rel : kOpenAiKeyFiles) {
        auto text = read_key_file(home / rel);
        if (!text) continue;
        if (auto doc = json::parse(*text); doc && doc->is_object()) {
            if (auto key = string_member(*doc, "api_key")) return key;
        }
        auto key = platform::trim_unicode(*text);
        if (!key.empty()) return std::string(key);
    }
    return std::nullopt;
}

std::optional<std::string> moonshot_key_from_files(const std::filesystem::path& home) {
    for (auto rel : kMoonshotKeyFiles) {
        auto text = read_key_file(home / rel);
        if (!text) continue;
        auto key = platform::trim_unicode(*text);
        if (!key.empty()) return std::string(key);
    }
    return std::nullopt;
}

std::optional<std::string> opencode_key_from_auth(const std::filesystem::path& data_dir) {
    auto doc = read_json_object(data_dir / kOpenCodeAuthFile);
    if (!doc) return std::nullopt;
    auto entry = doc->find(std::string(kOpenCodeAuthEntry));
    if (entry == doc->end() || !entry->is_object()) return std::nullopt;
    auto key = string_member(*entry, "key");
    if (!key || key->empty()) return std::nullopt;
    return key;
}

std::optional<std::string> opencode_key_from_config(const std::filesystem::path& config_dir) {
    auto doc = read_json_object(config_dir / kOpenCodeConfigFile);
    if (!doc) return std::nullopt;
    if (auto key = string_member(*doc, "api_key")) return key;
    auto list = doc->find("providers");
    if (list == doc->end() || !list->is_array() || list->empty()) return std::nullopt;
    const auto& first = list->front();
    if (!first.is_object()) return std::nullopt;
    return string_member(first, "api_key");
}

}  // namespace ledgerlark::machine
