#include "providers/codex.hpp"

#include "machine/codex_detect.hpp"
#include "machine/codex_home.hpp"
#include "providers/codex_oauth.hpp"
#include "providers/codex_rows.hpp"
#include "providers/http_reply.hpp"
#include "providers/lookback_rows.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kId = "codex";
constexpr std::string_view kUsagePath = "/backend-api/wham/usage";
constexpr std::string_view kUserAgent = "codex-cli";
constexpr std::string_view kExpired = "Codex OAuth token expired — reconnect ChatGPT subscription";
constexpr uint16_t kForbidden = 403;

}  // namespace


std::expected<BillingSnapshot, ProviderError> CodexProvider::fetch_billing(std::string_view) const {
    return std::unexpected(ProviderError::not_configured());
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> CodexProvider::fetch_quotas(std::string_view) const {
    return quotas_for(machine::detect_codex_credential(*context().env));
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> CodexProvider::quotas_for(
    const std::optional<machine::CodexDetection>& setup) const {
    const auto& env = *context().env;
    if (!setup || setup->auth_mode != machine::CodexAuthMode::chatgpt) return std::vector<QuotaSnapshot>{};
    auto home = machine::codex_home(env);
    if (!home) return std::vector<QuotaSnapshot>{};
    auto login = read_codex_plan_login(*home);
    if (!login) return std::vector<QuotaSnapshot>{};

    http::Request request;
    request.url = urls().url(ServiceKey::ChatgptApi, kUsagePath);
    request.headers = {{"Authorization", "Bearer " + login->access_token},
                       {"Accept", "application/json"},
                       {"User-Agent", std::string(kUserAgent)}};
    // The account header only when the login names an account: an empty one is
    // not an account.
    if (login->account_id) {
        request.headers.emplace_back("ChatGPT-Account-Id", *login->account_id);
        request.credential_headers = {"ChatGPT-Account-Id"};
    }
    auto outcome = http().send(request);
    if (outcome && outcome->status == kForbidden) return std::unexpected(ProviderError::unauthorized(std::string(kExpired)));
    return standard_reply(outcome, kExpired, codex_usage_rows);
}

std::optional<RefreshPlan> CodexProvider::plan_refresh(const RefreshInputs& in) const {
    auto setup = machine::detect_codex_credential(in.env);
    RefreshPlan plan;
    if (in.stored) {
        plan.credential = *in.stored;
    } else if (setup || in.saved()) {
        in.log.debug("codex: local session scan");
    } else {
        in.log.debug("codex: not configured — skipping");
        return std::nullopt;
    }
    plan.fetch = [this, setup](std::string_view credential) {
        auto billing = fetch_billing(credential);
        return combine_fetches(std::move(billing), quotas_for(setup));
    };
    plan.add_local_rows = [setup, &env = in.env, &clock = in.clock](uint32_t window_days,
                                                                    std::vector<QuotaSnapshot>& quotas) {
        std::optional<machine::CodexAuthMode> mode;
        if (setup) mode = setup->auth_mode;
        merge_lookback_quotas(kId, quotas, local_usage::codex_local_usage(window_days, {env, clock, 0, &local_usage::shared_lookback_cache(env)}, mode));
        if (setup) {
            remove_codex_plan_rows(quotas);
            auto rows = codex_plan_rows(*setup);
            quotas.insert(quotas.end(), rows.begin(), rows.end());
        }
        return std::optional<std::string>();
    };
    return plan;
}

}  // namespace ledgerlark::providers
