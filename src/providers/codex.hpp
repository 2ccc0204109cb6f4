#pragma once
// The Codex CLI client. With a ChatGPT plan login on the machine it reads the
// plan's usage windows from the ChatGPT back end; in every other set-up it
// fetches nothing. The caller's credential is never used: the login token comes
// from the Codex CLI's own auth.json.
#include "providers/provider.hpp"

namespace ledgerlark::providers {

class CodexProvider final : public Provider {
public:
    using Provider::Provider;

    std::string id() const override;
    std::string display_name() const override;
    std::string category() const override;
    std::string billing_url() const override;

    // Always NotConfigured; nothing is sent.
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // GET /backend-api/wham/usage with the plan login's token; an empty list
    // without a plan login.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;
};

}  // namespace ledgerlark::providers
