#include "machine/codex_detect.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <set>
#include <utility>

#include "machine/env_resolve.hpp"
#include "platform/core/utf8.hpp"
#include "platform/files/foreign_file.hpp"
#include "platform/files/user_home.hpp"
#include "platform/json/strict.hpp"
#include "machine/codex_home.hpp"
#include "machine/codex_pattern.hpp"

namespace ledgerlark::machine {
namespace {

using Json = json::Json;

constexpr std::string_view kModeApiKey = "apikey";
constexpr std::string_view kModeChatGpt = "chatgpt";
constexpr std::string_view kOpenRouterProviderName = "openrouter";
constexpr std::array<std::string_view, 3> kAuthKeyMembers = {"OPENAI_API_KEY", "openai_api_key", "api_key"};
constexpr std::string_view kOpenAiKeyVariable = "OPENAI_API_KEY";
constexpr std::string_view kAuthClaim = "https://api.openai.com/auth";

// Compiled once, on first use, from any thread.
const TextPattern* pattern(std::string_view source) {
    static const auto model_provider = TextPattern::compile(kModelProviderPattern);
    static const auto base_url = TextPattern::compile(kBaseUrlPattern);
    static const auto env_key = TextPattern::compile(kEnvKeyPattern);
    const std::optional<TextPattern>* p = source == kModelProviderPattern ? &model_provider
                                          : source == kBaseUrlPattern     ? &base_url
                                                                          : &env_key;
    return *p ? &**p : nullptr;
}

// config.toml as text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_config(const std::filesystem::path& codex_home) {
    auto text = platform::read_foreign_file(codex_config_file(codex_home));
    if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

std::optional<std::string> non_empty_string(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string()) return std::nullopt;
    auto value = it->get<std::string>();
    if (value.empty()) return std::nullopt;
    return value;
}

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

CodexDetection api_key_answer(const std::filesystem::path& codex_home, std::string key) {
    CodexDetection d;
    d.auth_mode = classify_codex_key(codex_home, key);
    d.api_key = std::move(key);
    return d;
}

// Step 5: the key of an API-key login.
std::optional<std::string> api_login_key(const Json& auth, const std::filesystem::path& codex_home,
                                         const platform::Environment& env, const std::filesystem::path& home) {
    if (auto key = non_empty_string(auth, kOpenAiKeyVariable)) return key;
    if (auto key = machine::resolve_env_var(kOpenAiKeyVariable, env, home); key && looks_like_openai_key(*key))
        return key;
    if (auto config = read_config(codex_home))
        for (const auto& name : collect_env_key_names(*config))
            if (auto key = machine::resolve_env_var(name, env, home)) return key;
    return std::nullopt;
}

// Step 6: a ChatGPT plan login.
std::optional<CodexDetection> plan_login(const Json& auth) {
    auto tokens = auth.find("tokens");
    if (tokens == auth.end() || !non_empty_string(*tokens, "access_token")) return std::nullopt;
    CodexDetection d;
    d.auth_mode = CodexAuthMode::chatgpt;
    if (auto id = tokens->find("id_token"); id != tokens->end() && id->is_string())
        d.plan_type = plan_type_from_id_token(id->get_ref<const std::string&>());
    return d;
}

std::optional<CodexDetection> from_auth_file(const std::filesystem::path& codex_home,
                                             const platform::Environment& env, const std::filesystem::path& home) {
    auto text = platform::read_foreign_file(codex_auth_file(codex_home));
    if (!text) return std::nullopt;
    auto auth = json::parse(*text);
    if (!auth || !auth->is_object()) return std::nullopt;

    std::optional<std::string> mode;
    if (auto it = auth->find("auth_mode"); it != auth->end() && it->is_string()) mode = it->get<std::string>();
    if (mode == kModeApiKey) {
        if (auto key = api_login_key(*auth, codex_home, env, home)) return api_key_answer(codex_home, std::move(*key));
        return std::nullopt;
    }
    if (mode == kModeChatGpt) return plan_login(*auth);
    if (is_chatgpt_auth(*auth))
        if (auto plan = plan_login(*auth)) return plan;
    for (auto member : kAuthKeyMembers)
        if (auto key = non_empty_string(*auth, member)) return api_key_answer(codex_home, std::move(*key));
    return std::nullopt;
}

}  // namespace

bool is_chatgpt_auth(const nlohmann::json& auth) {
    if (!auth.is_object()) return false;
    if (auto it = auth.find("auth_mode"); it != auth.end()) return it->is_string() && *it == kModeChatGpt;
    // Older Codex versions wrote no auth_mode: a ChatGPT sign-in then shows as
    // tokens with no OPENAI_API_KEY (absent or null).
    auto key = auth.find(kOpenAiKeyVariable);
    return key == auth.end() || key->is_null();
}

namespace {

std::optional<std::vector<std::string>> list_names(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool looks_like_openai_key(std::string_view key) {
    if (key.starts_with(kOpenAiProjectKeyPrefix)) return true;
    return key.starts_with(kOpenAiSecretKeyPrefix) && !key.starts_with(kOpenRouterKeyPrefix) &&
           !key.starts_with(kAnthropicKeyPrefix);
}

CodexAuthMode classify_codex_key(const std::filesystem::path& codex_home, std::string_view key) {
    if (key.starts_with(kOpenRouterKeyPrefix)) return CodexAuthMode::apikey_openrouter;
    std::optional<std::string> provider, base_url;
    if (auto config = read_config(codex_home)) {
        if (auto p = pattern(kModelProviderPattern)) provider = p->first_capture(*config);
        if (auto p = pattern(kBaseUrlPattern)) base_url = p->first_capture(*config);
    }
    if (provider && equals_ascii_ignore_case(*provider, kOpenRouterProviderName)) return CodexAuthMode::apikey_openrouter;
    if (base_url) {
        if (base_url->find(kOpenRouterDomain) != std::string::npos) return CodexAuthMode::apikey_openrouter;
        if (base_url->find(kOpenAiApiHost) != std::string::npos) return CodexAuthMode::apikey_openai;
    }
    return looks_like_openai_key(key) ? CodexAuthMode::apikey_openai : CodexAuthMode::apikey_other;
}

std::vector<std::string> collect_env_key_names(std::string_view config_text) {
    if (!platform::is_valid_utf8(config_text)) return {};
    auto p = pattern(kEnvKeyPattern);
    return p ? p->all_captures(config_text) : std::vector<std::string>{};
}

std::optional<std::string> regex_capture(std::string_view pattern_text, std::string_view text) {
    if (!platform::is_valid_utf8(text)) return std::nullopt;
    auto p = TextPattern::compile(pattern_text);
    return p ? p->first_capture(text) : std::nullopt;
}

bool has_codex_sessions(const std::filesystem::path& dir) {
    // Depth-first over an explicit stack; each folder's names are read and the
    // folder closed before going down, so depth costs no file descriptors.
    struct Frame {
        std::filesystem::path dir;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<Frame> stack;
    auto enter = [&](const std::filesystem::path& p, const struct stat& st) {
        if (!visited.emplace(st.st_dev, st.st_ino).second) return;  // a link loop
        if (auto names = list_names(p)) stack.push_back({p, std::move(*names)});
    };
    struct stat root {};
    if (::stat(dir.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return false;
    enter(dir, root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.names.size()) {
            stack.pop_back();
            continue;
        }
        const std::string& name = top.names[top.next++];
        auto path = top.dir / name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;  // unreadable, or a dangling link
        if (S_ISREG(st.st_mode) && name.starts_with(kCodexSessionLogPrefix)) return true;
        if (S_ISDIR(st.st_mode)) enter(path, st);  // may invalidate `top`
    }
    return false;
}

std::optional<std::string> lenient_base64_decode(std::string_view text) {
    std::string padded(text);
    for (char& c : padded) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (padded.size() % 4 != 0) padded.push_back('=');
    std::string out;
    out.reserve(padded.size() / 4 * 3);
    for (std::size_t i = 0; i < padded.size(); i += 4) {
        int v0 = base64_value(padded[i]), v1 = base64_value(padded[i + 1]);
        int v2 = base64_value(padded[i + 2]), v3 = base64_value(padded[i + 3]);
        if (v0 < 0 || v1 < 0) return std::nullopt;
        out.push_back(char((v0 << 2) | (v1 >> 4)));
        if (v2 >= 0) out.push_back(char(((v1 << 4) | (v2 >> 2)) & 0xFF));
        if (v3 >= 0) out.push_back(char((v3 | (((v2 < 0 ? 0 : v2) & 0x3) << 6)) & 0xFF));
    }
    return out;
}

std::optional<std::string> plan_type_from_id_token(std::string_view id_token) {
    auto dot = id_token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto rest = id_token.substr(dot + 1);
    auto piece = rest.substr(0, rest.find('.'));
    auto bytes = lenient_base64_decode(piece);
    if (!bytes) return std::nullopt;
    auto payload = json::parse(*bytes);
    if (!payload || !payload->is_object()) return std::nullopt;
    // The Codex CLI's tokens keep the plan inside their auth claim object; the
    // top level is looked at after it. The first claim present decides.
    std::vector<const Json*> scopes;
    if (auto nested = payload->find(kAuthClaim); nested != payload->end() && nested->is_object())
        scopes.push_back(&*nested);
    scopes.push_back(&*payload);
    for (const Json* scope : scopes) {
        for (const char* claim : {"chatgpt_plan_type", "plan_type"}) {
            auto it = scope->find(claim);
            if (it == scope->end()) continue;
            if (it->is_string()) return it->get<std::string>();
            return std::nullopt;  // present with another kind: no later claim is consulted
        }
    }
    return std::nullopt;
}

std::optional<CodexDetection> detect_codex_credential(const platform::Environment& env) {
    auto home = platform::user_home(env);
    if (!home) return std::nullopt;
    auto codex = codex_home(env);
    if (!codex) return std::nullopt;
    if (auto found = from_auth_file(*codex, env, *home)) return found;
    auto sessions = codex_sessions_dir(*codex);
    if (has_codex_sessions(sessions)) return CodexDetection{std::nullopt, std::nullopt, CodexAuthMode::local_only};
    return std::nullopt;
}


}  // namespace ledgerlark::machine
