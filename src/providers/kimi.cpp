#include "providers/kimi.hpp"

#include "providers/http_reply.hpp"
#include "providers/kimi_reply.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kBalancePath = "/v1/users/me/balance";
constexpr std::string_view kInvalidKey = "Invalid Kimi API key";
constexpr uint16_t kUnauthorized = 401;

ServiceKey address_of(KimiRegion region) {
    return region == KimiRegion::cn ? ServiceKey::KimiApiCn : ServiceKey::KimiApiAi;
}

}  // namespace


std::expected<BillingSnapshot, ProviderError> KimiProvider::fetch_billing(std::string_view) const {
    return std::unexpected(ProviderError::not_configured());
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> KimiProvider::fetch_quotas(std::string_view credential) const {
    // A key belongs to one of the two addresses; only a refusal sends us on to
    // the next. Every other outcome is final.
    for (KimiRegion region : kimi_regions(*context().env)) {
        http::Request request;
        request.url = urls().url(address_of(region), kBalancePath);
        request.headers = {{"Authorization", "Bearer " + std::string(credential)}, {"Accept", "application/json"}};
        auto outcome = http().send(request);
        if (outcome && outcome->status == kUnauthorized) continue;
        auto text = standard_reply_text(outcome, kInvalidKey);
        if (!text) return std::unexpected(text.error());
        return kimi_balance_rows(*text, region);
    }
    return std::unexpected(ProviderError::unauthorized(std::string(kInvalidKey)));
}

}  // namespace ledgerlark::providers
