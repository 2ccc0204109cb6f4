#include "providers/deepseek.hpp"

#include "providers/deepseek_reply.hpp"
#include "providers/http_reply.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kBalancePath = "/user/balance";
constexpr std::string_view kInvalidKey = "Invalid DeepSeek API key";

}  // namespace


std::expected<BillingSnapshot, ProviderError> DeepSeekProvider::fetch_billing(std::string_view) const {
    return std::unexpected(ProviderError::not_configured());
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> DeepSeekProvider::fetch_quotas(
    std::string_view credential) const {
    http::Request request;
    request.url = urls().url(ServiceKey::DeepseekApi, kBalancePath);
    request.headers = {{"Authorization", "Bearer " + std::string(credential)}, {"Accept", "application/json"}};
    auto text = standard_reply_text(http().send(request), kInvalidKey);
    if (!text) return std::unexpected(text.error());
    return deepseek_balance_rows(*text);
}

}  // namespace ledgerlark::providers
