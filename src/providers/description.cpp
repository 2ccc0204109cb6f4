#include "providers/description.hpp"

#include <array>

#include "providers/provider_ids.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kEnvOrLocalConfig = "环境变量 / 本地配置";
constexpr std::string_view kEnvOrConfigFile = "环境变量 / 配置文件";

constexpr std::array<ProviderDescription, 10> kDescriptions = {{
    {ids::kAnthropic, "Anthropic", kCategoryAi, ServiceKey::AnthropicConsole, "/settings/billing", std::nullopt,
     kEnvOrLocalConfig},
    {ids::kOpenai, "OpenAI", kCategoryAi, ServiceKey::OpenaiPlatform, "/usage", std::nullopt, "OPENAI_API_KEY"},
    {ids::kOpenrouter, "OpenRouter", kCategoryAi, ServiceKey::OpenrouterSite, "/settings/credits", std::nullopt,
     "OPENROUTER_API_KEY"},
    {ids::kDeepseek, "DeepSeek", kCategoryAi, ServiceKey::DeepseekPlatform, "/usage", std::nullopt, "DEEPSEEK_API_KEY"},
    {ids::kKimi, "Kimi (月之暗面)", kCategoryAi, ServiceKey::KimiPlatform, "/console/account", std::nullopt,
     "MOONSHOT_API_KEY"},
    {ids::kZhipu, "智谱 GLM (Z.ai)", kCategoryAi, ServiceKey::ZhipuWeb, "/finance-center/finance/overview", std::nullopt,
     "ZHIPUAI_API_KEY"},
    // The client links the billing tab; a new database keeps the dashboard's billing page.
    {ids::kCursor, "Cursor", kCategoryDevTools, ServiceKey::CursorSite, "/dashboard?tab=billing", "/dashboard/billing",
     kEnvOrConfigFile},
    {ids::kClaudeCode, "Claude Code", kCategoryDevTools, ServiceKey::ClaudeSite, "/settings/usage", std::nullopt,
     kEnvOrConfigFile},
    {ids::kCodex, "Codex CLI", kCategoryDevTools, ServiceKey::OpenaiPlatform, "/usage", std::nullopt, kEnvOrConfigFile},
    {ids::kOpencode, "OpenCode", kCategoryDevTools, ServiceKey::OpencodeSite, "/auth", std::nullopt, kEnvOrConfigFile},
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

std::string billing_page(const ProviderDescription& description, const ServiceUrls& urls) {
    return urls.url(description.billing_site, description.billing_path);
}

std::string seeded_billing_page(const ProviderDescription& description) {
    std::string page(default_address(description.billing_site));
    page += description.seeded_billing_path.value_or(description.billing_path);
    return page;
}

}  // namespace ledgerlark::providers
