/*
 * Holds the base address of each service. A constant table gives each key its variable name and
 * default. The constructors fill a per-key array from the table and, optionally, from the
 * environment, and get and url read that array by the key's numeric value. Every lookup indexes by
 * that value, so the table must list keys in enum order, which is checked at compile time.
 * redact_url trims an address for logging.
 */
#include "providers/service_urls.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kVariablePrefix = "LEDGERLARK_URL_";

// Some keys share a default host but keep separate rows, each with its own variable, so each can
// be overridden alone.
constexpr std::array<ServiceEntry, kServiceCount> kTable = {{
    {ServiceKey::AnthropicApi, "ANTHROPIC_API", "https://api.anthropic.com"},
    {ServiceKey::AnthropicConsole, "ANTHROPIC_CONSOLE", "https://console.anthropic.com"},
    {ServiceKey::ClaudeOauthApi, "CLAUDE_OAUTH_API", "https://api.anthropic.com"},
    {ServiceKey::ClaudeSite, "CLAUDE_SITE", "https://claude.ai"},
    {ServiceKey::OpenaiApi, "OPENAI_API", "https://api.openai.com"},
    {ServiceKey::OpenaiPlatform, "OPENAI_PLATFORM", "https://platform.openai.com"},
    {ServiceKey::ChatgptApi, "CHATGPT_API", "https://chatgpt.com"},
    {ServiceKey::ChatgptSite, "CHATGPT_SITE", "https://chatgpt.com"},
    {ServiceKey::OpenaiAuth, "OPENAI_AUTH", "https://auth.openai.com"},
    {ServiceKey::OpenrouterApi, "OPENROUTER_API", "https://openrouter.ai"},
    {ServiceKey::OpenrouterSite, "OPENROUTER_SITE", "https://openrouter.ai"},
    {ServiceKey::DeepseekApi, "DEEPSEEK_API", "https://api.deepseek.com"},
    {ServiceKey::DeepseekPlatform, "DEEPSEEK_PLATFORM", "https://platform.deepseek.com"},
    {ServiceKey::KimiApiCn, "KIMI_API_CN", "https://api.moonshot.cn"},
    {ServiceKey::KimiApiAi, "KIMI_API_AI", "https://api.moonshot.ai"},
    {ServiceKey::KimiPlatform, "KIMI_PLATFORM", "https://platform.moonshot.cn"},
    {ServiceKey::ZhipuWeb, "ZHIPU_WEB", "https://bigmodel.cn"},
    {ServiceKey::ZhipuOpen, "ZHIPU_OPEN", "https://open.bigmodel.cn"},
    // Z.ai, the international platform: the same calls, amounts in US dollars.
    {ServiceKey::ZhipuWebAi, "ZHIPU_WEB_AI", "https://api.z.ai"},
    {ServiceKey::ZhipuOpenAi, "ZHIPU_OPEN_AI", "https://api.z.ai"},
    {ServiceKey::OpencodeZen, "OPENCODE_ZEN", "https://opencode.ai"},
    {ServiceKey::OpencodeSite, "OPENCODE_SITE", "https://opencode.ai"},
    {ServiceKey::CursorApi, "CURSOR_API", "https://api2.cursor.sh"},
    {ServiceKey::CursorSite, "CURSOR_SITE", "https://cursor.com"},
}};

// The table is indexed by the enum; keep the two in step.
constexpr bool table_in_enum_order() {
    // This runs at compile time through the static_assert, so a reordered or missing row fails the
    // build instead of mapping a key to another service's address.
    for (size_t i = 0; i < kTable.size(); ++i) {
        if (static_cast<size_t>(kTable[i].key) != i) return false;
    }
    return true;
}
static_assert(table_in_enum_order());

std::string without_trailing_slashes(std::string_view v) {
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    return std::string(v);
}

}  // namespace

const std::array<ServiceEntry, kServiceCount>& service_table() { return kTable; }

std::string service_variable(ServiceKey key) {
    return std::string(kVariablePrefix) + std::string(kTable[static_cast<size_t>(key)].name);
}

ServiceUrls::ServiceUrls() {
    // The constructor fills the array by each entry's key rather than its position; given the
    // static_assert, the two are the same.
    for (const auto& entry : kTable) values_[static_cast<size_t>(entry.key)] = std::string(entry.default_value);
}

ServiceUrls::ServiceUrls(const platform::Environment& env) : ServiceUrls() {
    for (const auto& entry : kTable) {
        // A variable made only of slashes, such as "/", reduces to empty and keeps the default, as
        // an unset one does.
        if (auto v = env.get(service_variable(entry.key)); v && !without_trailing_slashes(*v).empty()) {
            values_[static_cast<size_t>(entry.key)] = without_trailing_slashes(*v);
        }
    }
}

// There is no bounds check, so the key must be one of the enum's listed values.
const std::string& ServiceUrls::get(ServiceKey key) const { return values_[static_cast<size_t>(key)]; }

// The two parts are simply concatenated, with no slash added or removed, so `path` must bring its
// own leading "/".
std::string ServiceUrls::url(ServiceKey key, std::string_view path) const { return get(key) + std::string(path); }

std::string redact_url(std::string_view url) {
    // Query and fragment are cut first, so an "@" inside them is never taken for user-info.
    if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
    std::string out(url);
    const size_t scheme_end = out.find("://");
    // Without a scheme, the authority is taken to start at index 0.
    const size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const size_t path = out.find('/', authority);
    const size_t at = out.rfind('@', path == std::string::npos ? std::string::npos : path);
    // The `at >= authority` test rejects an "@" found in the scheme part; without any "/", the
    // whole rest of the string is searched.
    if (at != std::string::npos && at >= authority) out.erase(authority, at + 1 - authority);
    return out;
}

}  // namespace ledgerlark::providers
