#include "providers/description.hpp"

#include <array>
#include <vector>

#include "machine/claude_code_home.hpp"
#include "machine/codex_detect.hpp"
#include "machine/codex_home.hpp"
#include "machine/cursor_state.hpp"
#include "machine/key_files.hpp"
#include "machine/opencode_db_key.hpp"
#include "machine/opencode_home.hpp"
#include "providers/provider_ids.hpp"

namespace ledgerlark::providers {
namespace {

using namespace std::string_view_literals;
using Home = std::optional<std::filesystem::path>;
using Found = std::optional<std::string>;
using Files = std::vector<std::filesystem::path>;
using Kind = SearchStepKind;

constexpr std::string_view kEnvOrLocalConfig = "环境变量 / 本地配置";
constexpr std::string_view kEnvOrConfigFile = "环境变量 / 配置文件";

// The machine readers, each in the search's one shape.
Found anthropic_files(const platform::Environment&, const Home& home) {
    return home ? machine::anthropic_key_from_files(*home) : std::nullopt;
}
Found openai_files(const platform::Environment&, const Home& home) {
    return home ? machine::openai_key_from_files(*home) : std::nullopt;
}
Found moonshot_files(const platform::Environment&, const Home& home) {
    return home ? machine::moonshot_key_from_files(*home) : std::nullopt;
}
Found cursor_login(const platform::Environment& env, const Home&) { return machine::read_cursor_token(env); }
Found claude_login(const platform::Environment& env, const Home&) { return machine::read_claude_oauth_token(env); }
Found codex_login(const platform::Environment& env, const Home&) {
    auto detection = machine::detect_codex_credential(env);
    if (!detection) return std::nullopt;
    return detection->api_key;
}
// OpenCode's folders follow XDG_DATA_HOME and XDG_CONFIG_HOME.
Found opencode_auth(const platform::Environment& env, const Home& home) {
    auto dir = machine::opencode_data_dir(env, home);
    return dir ? machine::opencode_key_from_auth(*dir) : std::nullopt;
}
// OpenCode 2 keeps its keys in its database.
Found opencode_database(const platform::Environment& env, const Home& home) {
    auto db = machine::opencode_db_file(env, home);
    return db ? machine::opencode_key_from_db(*db) : std::nullopt;
}
Found opencode_config(const platform::Environment& env, const Home& home) {
    auto dir = machine::opencode_config_dir(env, home);
    return dir ? machine::opencode_key_from_config(*dir) : std::nullopt;
}

// The files of the tools' readers: a key a coding tool keeps there may be
// rewritten while the program runs (a login the tool renews), so a find there
// is read again whenever one of them changed.
Files with_wal(const std::optional<std::filesystem::path>& db) {
    if (!db) return {};
    return {*db, std::filesystem::path(db->string() + "-wal")};
}
Files cursor_files(const platform::Environment& env, const Home&) {
    return with_wal(machine::cursor_state_db_path(env));
}
Files claude_files(const platform::Environment& env, const Home&) {
    Files files;
    for (const auto& root : machine::claude_code_roots(env)) files.push_back(root / machine::kClaudeCodeCredentialsFile);
    return files;
}
Files codex_files(const platform::Environment& env, const Home&) {
    auto dir = machine::codex_home(env);
    if (!dir) return {};
    return {machine::codex_auth_file(*dir), machine::codex_config_file(*dir)};
}
Files opencode_auth_files(const platform::Environment& env, const Home& home) {
    auto dir = machine::opencode_data_dir(env, home);
    if (!dir) return {};
    return {*dir / machine::kOpenCodeAuthFile};
}
Files opencode_database_files(const platform::Environment& env, const Home& home) {
    return with_wal(machine::opencode_db_file(env, home));
}
Files opencode_config_files(const platform::Environment& env, const Home& home) {
    auto dir = machine::opencode_config_dir(env, home);
    if (!dir) return {};
    return {*dir / machine::kOpenCodeConfigFile};
}

// The variables each search reads.
constexpr std::array kAnthropicBaseVars = {"ANTHROPIC_BASE_URL"sv, "ANTHROPIC_API_BASE"sv};
constexpr std::array kAnthropicKeyVars = {"ANTHROPIC_API_KEY"sv, "ANTHROPIC_AUTH_TOKEN"sv};
constexpr std::array kAnthropicHosts = {"api.anthropic.com"sv};
constexpr std::array kOpenaiBaseVars = {"OPENAI_BASE_URL"sv, "OPENAI_API_BASE"sv};
constexpr std::array kOpenaiKeyVars = {"OPENAI_API_KEY"sv};
constexpr std::array kOpenaiHosts = {"api.openai.com"sv, "openai.com/v1"sv};
constexpr std::array kOpenrouterKeyVars = {"OPENROUTER_API_KEY"sv};
constexpr std::array kOpenrouterForeignVars = {"OPENAI_API_KEY"sv, "ANTHROPIC_API_KEY"sv, "ANTHROPIC_AUTH_TOKEN"sv};
constexpr std::array kDeepseekKeyVars = {"DEEPSEEK_API_KEY"sv, "DEEPSEEK_API"sv};
constexpr std::array kKimiKeyVars = {"MOONSHOT_API_KEY"sv, "KIMI_API_KEY"sv, "MOONSHOT_API"sv};
constexpr std::array kZhipuKeyVars = {"ZHIPUAI_API_KEY"sv, "ZHIPU_API_KEY"sv, "GLM_API_KEY"sv};
constexpr std::array kOpencodeKeyVars = {"OPENCODE_API_KEY"sv};

constexpr std::array kAnthropicSearch = {
    SearchStep{.kind = Kind::official_host, .variables = kAnthropicBaseVars, .hosts = kAnthropicHosts},
    SearchStep{.kind = Kind::prefixed_variables, .variables = kAnthropicKeyVars,
               .prefix = machine::kAnthropicKeyPrefix},
    SearchStep{.kind = Kind::machine, .reader = anthropic_files},
};
constexpr std::array kOpenaiSearch = {
    SearchStep{.kind = Kind::official_host, .variables = kOpenaiBaseVars, .hosts = kOpenaiHosts},
    SearchStep{.kind = Kind::prefixed_variables, .variables = kOpenaiKeyVars,
               .prefix = machine::kOpenAiSecretKeyPrefix, .refused_prefix = machine::kOpenRouterKeyPrefix},
    SearchStep{.kind = Kind::machine, .reader = openai_files},
};
constexpr std::array kOpenrouterSearch = {
    SearchStep{.kind = Kind::base_url},
    SearchStep{.kind = Kind::variables, .variables = kOpenrouterKeyVars},
    SearchStep{.kind = Kind::prefixed_variables, .variables = kOpenrouterForeignVars,
               .prefix = machine::kOpenRouterKeyPrefix},
};
constexpr std::array kDeepseekSearch = {
    SearchStep{.kind = Kind::base_url},
    SearchStep{.kind = Kind::variables, .variables = kDeepseekKeyVars},
};
constexpr std::array kKimiSearch = {
    SearchStep{.kind = Kind::variables, .variables = kKimiKeyVars},
    SearchStep{.kind = Kind::base_url},
    SearchStep{.kind = Kind::machine, .reader = moonshot_files},
};
constexpr std::array kZhipuSearch = {
    SearchStep{.kind = Kind::variables, .variables = kZhipuKeyVars},
    SearchStep{.kind = Kind::base_url},
};
constexpr std::array kCursorSearch = {
    SearchStep{.kind = Kind::machine, .reader = cursor_login, .files = cursor_files}};
constexpr std::array kClaudeCodeSearch = {
    SearchStep{.kind = Kind::machine, .reader = claude_login, .files = claude_files}};
constexpr std::array kCodexSearch = {SearchStep{.kind = Kind::machine, .reader = codex_login, .files = codex_files}};
constexpr std::array kOpencodeSearch = {
    SearchStep{.kind = Kind::variables, .variables = kOpencodeKeyVars},
    SearchStep{.kind = Kind::base_url},
    SearchStep{.kind = Kind::machine, .reader = opencode_auth, .files = opencode_auth_files},
    SearchStep{.kind = Kind::machine, .reader = opencode_database, .files = opencode_database_files},
    SearchStep{.kind = Kind::machine, .reader = opencode_config, .files = opencode_config_files},
};

// The variables the detection report lists per provider.
constexpr std::array kAnthropicReport = {"ANTHROPIC_API_KEY"sv, "ANTHROPIC_AUTH_TOKEN"sv, "ANTHROPIC_BASE_URL"sv};
constexpr std::array kOpenaiReport = {"OPENAI_API_KEY"sv, "OPENAI_BASE_URL"sv};
constexpr std::array kOpenrouterReport = {"OPENROUTER_API_KEY"sv, "OPENAI_API_KEY"sv, "ANTHROPIC_API_KEY"sv,
                                          "OPENAI_BASE_URL"sv, "ANTHROPIC_BASE_URL"sv};
constexpr std::array kDeepseekReport = {"DEEPSEEK_API_KEY"sv, "OPENAI_BASE_URL"sv};
constexpr std::array kKimiReport = {"MOONSHOT_API_KEY"sv, "KIMI_API_KEY"sv, "OPENAI_BASE_URL"sv,
                                    "ANTHROPIC_BASE_URL"sv};
constexpr std::array kZhipuReport = {"ZHIPUAI_API_KEY"sv, "OPENAI_BASE_URL"sv, "ANTHROPIC_BASE_URL"sv};
constexpr std::array kOpencodeReport = {"OPENCODE_API_KEY"sv, "OPENAI_BASE_URL"sv};
constexpr std::array kCodexReport = {"OPENAI_API_KEY"sv, "CODEX_HOME"sv};

// The quota rows the alerts read (the clients write these types).
constexpr std::array kOpenrouterBalanceQuotas = {"openrouter_balance"sv, "account_balance"sv};
constexpr std::array kCursorUsageQuotas = {"cursor_api"sv, "cursor_auto"sv};
constexpr std::array kClaudeCodeUsageQuotas = {"claude_code_five_hour"sv, "claude_code_seven_day"sv};
constexpr std::string_view kCursorQuotaMessage = "⚡ Cursor Included Usage at {}%";
constexpr std::string_view kClaudeQuotaMessage = "⚡ Claude Code quota at {}%";
constexpr std::string_view kUsd = "USD";
constexpr std::string_view kCny = "CNY";

constexpr std::array<ProviderDescription, kProviderCount> kDescriptions = {{
    {.id = ids::kAnthropic, .display_name = "Anthropic", .category = kCategoryAi,
     .billing_site = ServiceKey::AnthropicConsole, .billing_path = "/settings/billing",
     .seeded_billing_path = std::nullopt, .detect_label = kEnvOrLocalConfig, .search = kAnthropicSearch,
     .report_variables = kAnthropicReport},
    {.id = ids::kOpenai, .display_name = "OpenAI", .category = kCategoryAi,
     .billing_site = ServiceKey::OpenaiPlatform, .billing_path = "/usage", .seeded_billing_path = std::nullopt,
     .detect_label = "OPENAI_API_KEY", .search = kOpenaiSearch, .report_variables = kOpenaiReport},
    {.id = ids::kOpenrouter, .display_name = "OpenRouter", .category = kCategoryAi,
     .billing_site = ServiceKey::OpenrouterSite, .billing_path = "/settings/credits",
     .seeded_billing_path = std::nullopt, .detect_label = "OPENROUTER_API_KEY", .search = kOpenrouterSearch,
     .report_variables = kOpenrouterReport,
     .balance = {.kind = BalanceKind::usd_quota_else_billing, .balance_quotas = kOpenrouterBalanceQuotas,
                 .currency = kUsd},
     .own_key_prefix = machine::kOpenRouterKeyPrefix},
    {.id = ids::kDeepseek, .display_name = "DeepSeek", .category = kCategoryAi,
     .billing_site = ServiceKey::DeepseekPlatform, .billing_path = "/usage", .seeded_billing_path = std::nullopt,
     .detect_label = "DEEPSEEK_API_KEY", .search = kDeepseekSearch, .report_variables = kDeepseekReport,
     .balance = {.kind = BalanceKind::quota_by_prefix, .balance_quota = "deepseek_balance_", .currency = kCny}},
    {.id = ids::kKimi, .display_name = "Kimi (月之暗面)", .category = kCategoryAi,
     .billing_site = ServiceKey::KimiPlatform, .billing_path = "/console/account", .seeded_billing_path = std::nullopt,
     .detect_label = "MOONSHOT_API_KEY", .search = kKimiSearch, .report_variables = kKimiReport,
     .balance = {.kind = BalanceKind::quota_by_prefix, .balance_quota = "kimi_balance_", .currency = kCny}},
    {.id = ids::kZhipu, .display_name = "智谱 GLM (Z.ai)", .category = kCategoryAi,
     .billing_site = ServiceKey::ZhipuWeb, .billing_path = "/finance-center/finance/overview",
     .seeded_billing_path = std::nullopt, .detect_label = "ZHIPUAI_API_KEY", .search = kZhipuSearch,
     .report_variables = kZhipuReport,
     .balance = {.kind = BalanceKind::quota_by_prefix, .balance_quota = "zhipu_balance_", .currency = kCny}},
    // The client links the billing tab; a new database keeps the dashboard's billing page.
    {.id = ids::kCursor, .display_name = "Cursor", .category = kCategoryDevTools,
     .billing_site = ServiceKey::CursorSite, .billing_path = "/dashboard?tab=billing",
     .seeded_billing_path = "/dashboard/billing", .detect_label = kEnvOrConfigFile, .search = kCursorSearch,
     .status = StatusKind::tool_session,
     // Cursor keeps its usage percentage in limit_val.
     .quota_alert = {.quota_types = kCursorUsageQuotas, .value = QuotaValue::limit_val,
                     .message = kCursorQuotaMessage}},
    {.id = ids::kClaudeCode, .display_name = "Claude Code", .category = kCategoryDevTools,
     .billing_site = ServiceKey::ClaudeSite, .billing_path = "/settings/usage", .seeded_billing_path = std::nullopt,
     .detect_label = kEnvOrConfigFile, .search = kClaudeCodeSearch, .status = StatusKind::oauth_or_local_logs,
     .quota_alert = {.quota_types = kClaudeCodeUsageQuotas, .value = QuotaValue::used,
                     .message = kClaudeQuotaMessage}},
    {.id = ids::kCodex, .display_name = "Codex CLI", .category = kCategoryDevTools,
     .billing_site = ServiceKey::OpenaiPlatform, .billing_path = "/usage", .seeded_billing_path = std::nullopt,
     .detect_label = kEnvOrConfigFile, .search = kCodexSearch, .report_variables = kCodexReport,
     .status = StatusKind::codex_login, .billing_page = BillingPageKind::codex_login_mode,
     .listed_when_configured = true},
    {.id = ids::kOpencode, .display_name = "OpenCode", .category = kCategoryDevTools,
     .billing_site = ServiceKey::OpencodeSite, .billing_path = "/auth", .seeded_billing_path = std::nullopt,
     .detect_label = kEnvOrConfigFile, .search = kOpencodeSearch, .report_variables = kOpencodeReport,
     .status = StatusKind::key_or_local_database, .billing_page = BillingPageKind::workspace_setting,
     .billing_page_setting = kOpencodeBillingSetting},
}};

// The table keeps the order every list of providers shows.
constexpr bool in_provider_order() {
    for (std::size_t i = 0; i < kDescriptions.size(); ++i)
        if (kDescriptions[i].id != kProviderOrder[i]) return false;
    return true;
}
static_assert(in_provider_order());

// Tried in this order: an address that contains two markers names the first.
constexpr std::array<BaseUrlHost, 7> kBaseUrlHosts = {{
    {"openrouter.ai", ids::kOpenrouter},
    {"opencode.ai", ids::kOpencode},
    {"moonshot.ai", ids::kKimi},
    {"moonshot.cn", ids::kKimi},
    {"deepseek.com", ids::kDeepseek},
    {"bigmodel.cn", ids::kZhipu},
    {"z.ai", ids::kZhipu},
}};

std::string_view default_address(ServiceKey key) {
    for (const auto& entry : service_table())
        if (entry.key == key) return entry.default_value;
    return {};
}

}  // namespace

std::span<const ProviderDescription> provider_descriptions() { return kDescriptions; }

const ProviderDescription* find_provider_description(std::string_view id) {
    for (const auto& d : kDescriptions)
        if (d.id == id) return &d;
    return nullptr;
}

std::span<const BaseUrlHost> base_url_hosts() { return kBaseUrlHosts; }

const ProviderDescription* owner_of_key(std::string_view key) {
    for (const auto& d : kDescriptions)
        if (!d.own_key_prefix.empty() && key.starts_with(d.own_key_prefix)) return &d;
    return nullptr;
}

std::string billing_page(const ProviderDescription& description, const ServiceUrls& urls) {
    return urls.url(description.billing_site, description.billing_path);
}

std::string seeded_billing_page(const ProviderDescription& description) {
    std::string page(default_address(description.billing_site));
    page += description.seeded_billing_path.value_or(description.billing_path);
    return page;
}

}  // namespace ledgerlark::providers
