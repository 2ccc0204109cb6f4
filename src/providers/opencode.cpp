/*
 * Checks an OpenCode Zen key by listing models and turns acceptance into a single key-valid row;
 * billing is never fetched. The refresh plan always attaches a local look-back step, so rows from
 * OpenCode's own data on the machine are merged into the quota rows whether or not a key is saved.
 * With no key, fetch_quotas just returns no rows.
 */
#include "providers/opencode.hpp"

#include "providers/http_reply.hpp"
#include "providers/lookback_rows.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kId = "opencode";
constexpr std::string_view kModelsPath = "/zen/v1/models";
constexpr std::string_view kInvalidKey = "Invalid OpenCode Zen API key";
constexpr std::string_view kKeyValidRow = "opencode_key_valid";
constexpr uint16_t kUnauthorized = 401;

}  // namespace


std::expected<BillingSnapshot, ProviderError> OpenCodeProvider::fetch_billing(std::string_view) const {
    return std::unexpected(ProviderError::not_configured());
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> OpenCodeProvider::fetch_quotas(
    std::string_view credential) const {
    // Without a key no request is made and the result is success with no rows, so
    // fetch_provider_data ends up with the NotConfigured message from the billing call.
    if (credential.empty()) return std::vector<QuotaSnapshot>{};
    http::Request request;
    request.url = urls().url(ServiceKey::OpencodeZen, kModelsPath);
    request.headers = {{"Authorization", "Bearer " + std::string(credential)}};
    auto outcome = http().send(request);
    if (!outcome) return std::unexpected(ProviderError::network(outcome.error()));
    // A 401 is tested before the general failure check so it gets the fixed invalid-key text
    // instead of the reply body.
    if (outcome->status == kUnauthorized) return std::unexpected(ProviderError::unauthorized(std::string(kInvalidKey)));
    if (!outcome->success()) return std::unexpected(reply_text_after_status(*outcome).error());
    // Any success counts, whatever the body holds.
    return std::vector<QuotaSnapshot>{{std::string(kId), std::string(kKeyValidRow), 1.0, std::nullopt, std::nullopt}};
}

std::optional<RefreshPlan> OpenCodeProvider::plan_refresh(const RefreshInputs& in) const {
    RefreshPlan plan;
    // Nothing saved leaves credential as the empty text, which fetch_quotas answers without a
    // request.
    if (in.stored) plan.credential = *in.stored;
    else in.log.debug("opencode: optional API key — local lookback always attempted");
    // On a look-back error the message is returned and quotas are left as they were; on success
    // the look-back rows are merged under this provider's id.
    plan.add_local_rows = [&env = in.env, &clock = in.clock](uint32_t window_days,
                                                             std::vector<QuotaSnapshot>& quotas) -> std::optional<std::string> {
        auto usage = local_usage::opencode_lookback(window_days, {env, clock, 0, &local_usage::shared_lookback_cache(env)});
        if (!usage) return std::move(usage.error());
        merge_lookback_quotas(kId, quotas, *usage);
        return std::nullopt;
    };
    return plan;
}

}  // namespace ledgerlark::providers
