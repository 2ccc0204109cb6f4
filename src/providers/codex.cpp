#include "providers/codex.hpp"

#include "providers/codex_detect.hpp"
#include "providers/codex_home.hpp"
#include "providers/codex_oauth.hpp"
#include "providers/http_reply.hpp"
#include "providers/openai.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kId = "codex";
constexpr std::string_view kDisplayName = "Codex CLI";
constexpr std::string_view kUsagePath = "/backend-api/wham/usage";
constexpr std::string_view kUserAgent = "codex-cli";
constexpr std::string_view kExpired = "Codex OAuth token expired — reconnect ChatGPT subscription";
constexpr uint16_t kForbidden = 403;

}  // namespace

std::string CodexProvider::id() const { return std::string(kId); }
std::string CodexProvider::display_name() const { return std::string(kDisplayName); }
std::string CodexProvider::category() const { return std::string(kCategoryDevTools); }
std::string CodexProvider::billing_url() const { return openai_usage_page(urls()); }

std::expected<BillingSnapshot, ProviderError> CodexProvider::fetch_billing(std::string_view) const {
    return std::unexpected(ProviderError::not_configured());
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> CodexProvider::fetch_quotas(std::string_view) const {
    const auto& env = *context().env;
    auto setup = detect_codex_credential(env);
    if (!setup || setup->auth_mode != CodexAuthMode::chatgpt) return std::vector<QuotaSnapshot>{};
    auto home = codex_home(env);
    if (!home) return std::vector<QuotaSnapshot>{};
    auto login = read_codex_plan_login(*home);
    if (!login) return std::vector<QuotaSnapshot>{};

    http::Request request;
    request.url = urls().url(ServiceKey::ChatgptApi, kUsagePath);
    request.headers = {{"Authorization", "Bearer " + login->access_token},
                       {"Accept", "application/json"},
                       {"User-Agent", std::string(kUserAgent)},
                       {"ChatGPT-Account-Id", login->account_id.value_or("")}};
    request.credential_headers = {"ChatGPT-Account-Id"};
    auto outcome = http().send(request);
    if (outcome && outcome->status == kForbidden) return std::unexpected(ProviderError::unauthorized(std::string(kExpired)));
    return standard_reply(outcome, kExpired, codex_usage_rows);
}

}  // namespace ledgerlark::providers
