/*
 * Builds the registry by creating each client with one shared context and adding it under the id
 * it reports; get looks clients up by id and ids lists them in insertion order. The second
 * overload first creates the curl client and the service URLs from the environment, then delegates
 * to the first.
 */
#include "providers/registry.hpp"

#include "platform/http/curl_client.hpp"

// Client headers, one per provider.
#include "providers/anthropic.hpp"
#include "providers/openai.hpp"
#include "providers/openrouter.hpp"
#include "providers/deepseek.hpp"
#include "providers/kimi.hpp"
#include "providers/opencode.hpp"
#include "providers/zhipu.hpp"
#include "providers/cursor.hpp"
#include "providers/claude_code.hpp"
#include "providers/codex.hpp"

namespace ledgerlark::providers {

std::shared_ptr<const Provider> ProviderRegistry::get(std::string_view id) const {
    // The map's transparent comparator lets a string_view be looked up without building a string.
    auto it = clients_.find(id);
    return it == clients_.end() ? nullptr : it->second;
}

bool ProviderRegistry::add(std::shared_ptr<const Provider> provider) {
    std::string id = provider->id();
    // A duplicate id leaves the first client in place and adds nothing to the order.
    if (clients_.contains(id)) return false;
    clients_.emplace(id, std::move(provider));
    order_.push_back(std::move(id));
    return true;
}

std::shared_ptr<const ProviderRegistry> build_provider_registry(const ProviderContext& context) {
    // The order of the add calls below is the order ids() returns.
    auto registry = std::make_shared<ProviderRegistry>();
    // One line per client, in this fixed order: anthropic, openai, openrouter,
    // deepseek, kimi, zhipu, cursor, claude_code, codex, opencode.
    registry->add(std::make_shared<AnthropicProvider>(context));
    registry->add(std::make_shared<OpenAiProvider>(context));
    registry->add(std::make_shared<OpenRouterProvider>(context));
    registry->add(std::make_shared<DeepSeekProvider>(context));
    registry->add(std::make_shared<KimiProvider>(context));
    registry->add(std::make_shared<ZhipuProvider>(context));
    registry->add(std::make_shared<CursorProvider>(context));
    registry->add(std::make_shared<ClaudeCodeProvider>(context));
    registry->add(std::make_shared<CodexProvider>(context));
    registry->add(std::make_shared<OpenCodeProvider>(context));
    return registry;
}

std::expected<std::shared_ptr<const ProviderRegistry>, std::string> build_provider_registry(
    std::shared_ptr<const platform::Environment> env, std::shared_ptr<const platform::Clock> clock,
    std::filesystem::path home) {
    auto client = http::make_curl_client(*env);
    // A client failure returns the prefixed reason and builds no registry.
    if (!client) return std::unexpected(std::string(kHttpClientFailure) + ": " + client.error());
    // Braced members are initialised in order, so ServiceUrls reads *env before env is moved into
    // the context.
    ProviderContext context{std::move(*client), std::make_shared<const ServiceUrls>(*env), std::move(clock),
                            std::move(env), std::move(home)};
    return build_provider_registry(context);
}

}  // namespace ledgerlark::providers
