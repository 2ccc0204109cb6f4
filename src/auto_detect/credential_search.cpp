#include "auto_detect/credential_search.hpp"

#include "machine/codex_detect.hpp"
#include "machine/env_resolve.hpp"
#include "platform/core/log.hpp"
#include "platform/core/unicode_text.hpp"
#include "providers/description.hpp"
#include "providers/service_urls.hpp"

namespace ledgerlark::auto_detect {
namespace {

using machine::kAnthropicKeyPrefix;
using Home = std::optional<std::filesystem::path>;
using Names = std::span<const std::string_view>;

// The key variables of each base-address family.
constexpr std::array<std::string_view, 1> kOpenAiFamilyKeys = {"OPENAI_API_KEY"};
constexpr std::array<std::string_view, 2> kAnthropicFamilyKeys = {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"};

// What one search step sees: the caller's environment and home folder.
struct Search {
    const platform::Environment& env;
    const Home& home;

    std::optional<std::string> var(std::string_view name) const { return machine::resolve_env_var(name, env, home); }

    // The first of the variables that is set, in any form.
    std::optional<std::string> first_var(Names names) const {
        for (auto name : names)
            if (auto v = var(name)) return v;
        return std::nullopt;
    }

    // The first of the variables whose value begins with `prefix` and not with
    // `refused` (when given).
    std::optional<std::string> first_with_prefix(Names names, std::string_view prefix, std::string_view refused) const {
        for (auto name : names)
            if (auto v = var(name); v && v->starts_with(prefix) && (refused.empty() || !v->starts_with(refused)))
                return v;
        return std::nullopt;
    }
};

// A step's outcome: a find, nothing (the next step runs) or the search's end.
struct StepOutcome {
    std::optional<std::string> found;
    bool stop = false;
};

// Whether the first base-address variable that is set names one of the hosts
// (true when none is set).
bool points_at_official_host(const Search& s, const providers::SearchStep& step) {
    auto url = s.first_var(step.variables);
    if (!url) return true;
    const auto normalized = normalize_base_url(*url);
    for (auto host : step.hosts)
        if (normalized.find(host) != std::string::npos) return true;
    return false;
}

StepOutcome run_step(std::string_view id, const providers::SearchStep& step, const Search& s) {
    using Kind = providers::SearchStepKind;
    switch (step.kind) {
        case Kind::official_host: return {std::nullopt, !points_at_official_host(s, step)};
        case Kind::variables: return {s.first_var(step.variables)};
        case Kind::prefixed_variables: return {s.first_with_prefix(step.variables, step.prefix, step.refused_prefix)};
        case Kind::base_url: return {detect_from_base_url(id, s.env, s.home)};
        case Kind::machine: return {step.reader(s.env, s.home)};
    }
    return {};
}

std::optional<Find> search(std::string_view id, const Search& s) {
    const auto* description = providers::find_provider_description(id);
    if (!description) return std::nullopt;
    for (const auto& step : description->search) {
        auto outcome = run_step(id, step, s);
        if (outcome.stop) return std::nullopt;  // pointed at a proxy or another service
        if (outcome.found) return Find{std::move(*outcome.found), step.files != nullptr};
    }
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
    for (const auto& m : providers::base_url_hosts())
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
        auto key = variable.openai_family ? s.first_var(kOpenAiFamilyKeys) : s.first_var(kAnthropicFamilyKeys);
        if (!key || key->empty()) continue;
        // A key of another provider's own form is not this provider's.
        if (const auto* owner = providers::owner_of_key(*key); owner && owner->id != wanted) continue;
        if (key->starts_with(kAnthropicKeyPrefix)) continue;
        log::get(kLogTarget).debug("auto_detect: {} via {}={}", wanted, variable.name, providers::redact_url(*url));
        return key;
    }
    return std::nullopt;
}

std::optional<Find> find_provider_credential(std::string_view provider_id, const platform::Environment& env,
                                             const Home& home) {
    auto found = search(provider_id, Search{env, home});
    log::get(kLogTarget).info("auto_detect: provider={} found={}", provider_id, found.has_value());
    return found;
}

std::optional<std::string> auto_detect_provider(std::string_view provider_id, const platform::Environment& env,
                                                const Home& home) {
    auto found = find_provider_credential(provider_id, env, home);
    if (!found) return std::nullopt;
    return std::move(found->credential);
}

Finds auto_detect_all(const platform::Environment& env, const Home& home) {
    Finds finds;
    for (auto id : kSearchedProviders) {
        auto found = find_provider_credential(id, env, home);
        if (!found) continue;
        if (found->in_tool_files) finds.in_tool_files.emplace(id);
        finds.credentials.emplace(id, std::move(found->credential));
    }
    return finds;
}

}  // namespace ledgerlark::auto_detect
