#pragma once
// How the Codex CLI on this machine is set up: signed in with a ChatGPT plan,
// using an API key (OpenAI, OpenRouter or another service), or not signed in but
// with session logs on disk. Reads the Codex home afresh on every call; caches,
// writes and logs nothing, and never fails: whatever cannot be read leads to the
// next source or to "no set-up".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/env.hpp"
#include "machine/codex_auth_mode.hpp"

namespace ledgerlark::machine {

struct CodexDetection {
    std::optional<std::string> plan_type;  // chatgpt only: the token's plan claim, unchanged (may be empty)
    std::optional<std::string> api_key;    // the three API-key modes only; never empty
    CodexAuthMode auth_mode = CodexAuthMode::local_only;
    bool operator==(const CodexDetection&) const = default;
};

// Key prefixes as the services publish them.
inline constexpr std::string_view kOpenAiProjectKeyPrefix = "sk-proj-";
inline constexpr std::string_view kOpenAiSecretKeyPrefix = "sk-";
inline constexpr std::string_view kOpenRouterKeyPrefix = "sk-or-";
inline constexpr std::string_view kAnthropicKeyPrefix = "sk-ant-";

// What the base-address test of config.toml looks for.
inline constexpr std::string_view kOpenRouterDomain = "openrouter.ai";
inline constexpr std::string_view kOpenAiApiHost = "api.openai.com";

// The patterns searched in the raw text of config.toml (never parsed as TOML):
// a match may be inside a longer key name, in any section or on a commented line.
inline constexpr std::string_view kModelProviderPattern = R"(model_provider\s*=\s*['"]([^'"]+)['"])";
inline constexpr std::string_view kBaseUrlPattern = R"(base_url\s*=\s*['"]([^'"]+)['"])";
inline constexpr std::string_view kEnvKeyPattern = R"(env_key\s*=\s*['"]([^'"]+)['"])";

// The set-up, or nothing when there is none (or HOME is unset).
std::optional<CodexDetection> detect_codex_credential(const platform::Environment& env);

// Whether an auth.json object (parsed) is a ChatGPT sign-in as far as its mode
// says: `auth_mode` "chatgpt", or, as older Codex versions wrote it, no
// `auth_mode` at all and no OPENAI_API_KEY (absent or null). The tokens are not
// looked at here. The detection and the plan-usage call share this one rule.
bool is_chatgpt_auth(const nlohmann::json& auth);

// A project key, or a secret key that is neither an OpenRouter nor an Anthropic key.
bool looks_like_openai_key(std::string_view key);

// One of the three API-key modes, from the key's form and config.toml of the Codex
// home (read again on every call).
CodexAuthMode classify_codex_key(const std::filesystem::path& codex_home, std::string_view key);

// Capture group 1 of every env_key match, in text order, duplicates kept.
std::vector<std::string> collect_env_key_names(std::string_view config_text);

// Capture group 1 of the first match; nothing when there is none, when the pattern
// does not compile or when the text is not UTF-8.
std::optional<std::string> regex_capture(std::string_view pattern, std::string_view text);

// Whether a regular file named rollout-* lies in the folder or below it. Links
// are followed; a folder reached twice (a link loop) is searched once.
bool has_codex_sessions(const std::filesystem::path& dir);

// The plan claim of a login token's payload (chatgpt_plan_type, else plan_type),
// decoded with the lenient Base64 below.
std::optional<std::string> plan_type_from_id_token(std::string_view id_token);

// Base64url or standard Base64, padding optional: "-" and "_" are read as "+" and
// "/", and a group's third and fourth characters add a byte only when they are
// alphabet characters. Nothing when a group's first two characters are not.
std::optional<std::string> lenient_base64_decode(std::string_view text);

}  // namespace ledgerlark::machine
