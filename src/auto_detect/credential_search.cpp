#include "auto_detect/credential_search.hpp"

#include <initializer_list>

#include "machine/env_resolve.hpp"
#include "auto_detect/key_files.hpp"
#include "platform/core/unicode_text.hpp"
#include "platform/core/log.hpp"
#include "machine/claude_code_home.hpp"
#include "machine/codex_detect.hpp"
#include "machine/cursor_state.hpp"
#include "machine/opencode_home.hpp"
#include "providers/service_urls.hpp"

namespace ledgerlark::auto_detect {
namespace {

using machine::kAnthropicKeyPrefix;
using machine::kOpenAiSecretKeyPrefix;
using machine::kOpenRouterKeyPrefix;
using Home = std::optional<std::filesystem::path>;

// What one search step sees: the caller's environment and home folder.
struct Search {
    const platform::Environment& env;
    const Home& home;

    std::optional<std::string> var(std::string_view name) const { return machine::resolve_env_var(name, env, home); }

    // The first of the variables that is set, in any form.
    std::optional<std::string> first_var(std::initializer_list<std::string_view> names) const {
        for (auto name : names)
            if (auto v = var(name)) return v;
        return std::nullopt;
    }

    // The first of the variables whose value begins with `prefix`.
    std::optional<std::string> first_with_prefix(std::initializer_list<std::string_view> names,
                                                 std::string_view prefix) const {
        for (auto name : names)
            if (auto v = var(name); v && v->starts_with(prefix)) return v;
        return std::nullopt;
    }

    // The normalised value of the first base-address variable that is set.
    std::optional<std::string> first_base_url(std::string_view a, std::string_view b) const {
        if (auto v = first_var({a, b})) return normalize_base_url(*v);
        return std::nullopt;
    }
};

std::optional<std::string> search_anthropic(const Search& s) {
    if (auto url = s.first_base_url("ANTHROPIC_BASE_URL", "ANTHROPIC_API_BASE");
        url && url->find(kAnthropicApiHost) == std::string::npos)
        return std::nullopt;  // pointed at a proxy or another service
    if (auto key = s.first_with_prefix({"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"}, kAnthropicKeyPrefix)) return key;
    if (!s.home) return std::nullopt;
    return anthropic_key_from_files(*s.home);
}

std::optional<std::string> search_openai(const Search& s) {
    if (auto url = s.first_base_url("OPENAI_BASE_URL", "OPENAI_API_BASE");
        url && url->find(kOpenAiApiHostMarker) == std::string::npos &&
        url->find(kOpenAiVersionedMarker) == std::string::npos)
        return std::nullopt;
    if (auto key = s.var("OPENAI_API_KEY");
        key && key->starts_with(kOpenAiSecretKeyPrefix) && !key->starts_with(kOpenRouterKeyPrefix))
        return key;
    if (!s.home) return std::nullopt;
    return openai_key_from_files(*s.home);
}

std::optional<std::string> search_openrouter(const Search& s) {
    if (auto key = detect_from_base_url("openrouter", s.env, s.home)) return key;
    if (auto key = s.var("OPENROUTER_API_KEY")) return key;
    return s.first_with_prefix({"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"}, kOpenRouterKeyPrefix);
}

std::optional<std::string> search_deepseek(const Search& s) {
    if (auto key = detect_from_base_url("deepseek", s.env, s.home)) return key;
    return s.first_var({"DEEPSEEK_API_KEY", "DEEPSEEK_API"});
}

std::optional<std::string> search_kimi(const Search& s) {
    if (auto key = s.first_var({"MOONSHOT_API_KEY", "KIMI_API_KEY", "MOONSHOT_API"})) return key;
    if (auto key = detect_from_base_url("kimi", s.env, s.home)) return key;
    if (!s.home) return std::nullopt;
    return moonshot_key_from_files(*s.home);
}

std::optional<std::string> search_zhipu(const Search& s) {
    if (auto key = s.first_var({"ZHIPUAI_API_KEY", "ZHIPU_API_KEY", "GLM_API_KEY"})) return key;
    return detect_from_base_url("zhipu", s.env, s.home);
}

std::optional<std::string> search_codex(const Search& s) {
    auto detection = machine::detect_codex_credential(s.env);
    if (!detection) return std::nullopt;
    return detection->api_key;
}

std::optional<std::string> search_opencode(const Search& s) {
    if (auto key = s.var("OPENCODE_API_KEY")) return key;
    if (auto key = detect_from_base_url("opencode", s.env, s.home)) return key;
    // OpenCode's folders follow XDG_DATA_HOME and XDG_CONFIG_HOME.
    if (auto dir = machine::opencode_data_dir(s.env, s.home))
        if (auto key = opencode_key_from_auth(*dir)) return key;
    if (auto dir = machine::opencode_config_dir(s.env, s.home)) return opencode_key_from_config(*dir);
    return std::nullopt;
}

std::optional<std::string> search(std::string_view id, const Search& s) {
    if (id == "anthropic") return search_anthropic(s);
    if (id == "openai") return search_openai(s);
    if (id == "openrouter") return search_openrouter(s);
    if (id == "deepseek") return search_deepseek(s);
    if (id == "kimi") return search_kimi(s);
    if (id == "zhipu") return search_zhipu(s);
    if (id == "cursor") return machine::read_cursor_token(s.env);
    if (id == "claude_code") return machine::read_claude_oauth_token(s.env);
    if (id == "codex") return search_codex(s);
    if (id == "opencode") return search_opencode(s);
    return std::nullopt;
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string normalize_base_url(std::string_view url) {
    std::string_view text = platform::trim_unicode(url);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    std::string out(text);
    for (char& c : out)
        if (is_ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string_view> provider_for_base_url(std::string_view normalized) {
    for (const auto& m : kHostMarkers)
        if (normalized.find(m.marker) != std::string_view::npos) return m.provider;
    return std::nullopt;
}

std::optional<std::string> detect_from_base_url(std::string_view wanted, const platform::Environment& env,
                                                const Home& home) {
    const Search s{env, home};
    for (const auto& variable : kBaseUrlVariables) {
        auto url = s.var(variable.name);
        if (!url) continue;
        if (provider_for_base_url(normalize_base_url(*url)) != wanted) continue;
        auto key = variable.openai_family ? s.var("OPENAI_API_KEY")
                                          : s.first_var({"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"});
        if (!key || key->empty()) continue;
        if (key->starts_with(kOpenRouterKeyPrefix) && wanted != "openrouter") continue;
        if (key->starts_with(kAnthropicKeyPrefix)) continue;
        log::get(kLogTarget).debug("auto_detect: {} via {}={}", wanted, variable.name, providers::redact_url(*url));
        return key;
    }
    return std::nullopt;
}

std::optional<std::string> auto_detect_provider(std::string_view provider_id, const platform::Environment& env,
                                                const Home& home) {
    auto found = search(provider_id, Search{env, home});
    log::get(kLogTarget).info("auto_detect: provider={} found={}", provider_id, found.has_value());
    return found;
}

DetectedCredentials auto_detect_all(const platform::Environment& env, const Home& home) {
    DetectedCredentials found;
    for (auto id : kSearchedProviders) {
        if (auto credential = auto_detect_provider(id, env, home)) found.emplace(id, std::move(*credential));
    }
    return found;
}

}  // namespace ledgerlark::auto_detect
