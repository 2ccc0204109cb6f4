#pragma once
// The Codex CLI client. With a ChatGPT plan login on the machine it reads the
// plan's usage windows from the ChatGPT back end; in every other set-up it
// fetches nothing. The caller's credential is never used: the login token comes
// from the Codex CLI's own auth.json.
#include <optional>

#include "machine/codex_detect.hpp"
#include "providers/provider.hpp"

namespace ledgerlark::providers {

class CodexProvider final : public Provider {
public:
    explicit CodexProvider(ProviderContext context) : Provider(std::move(context), "codex") {}

    // Always NotConfigured; nothing is sent.
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // GET /backend-api/wham/usage with the plan login's token; an empty list
    // without a plan login.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;
    // The plan call signs in with the CLI's own login, never with a typed key:
    // a key cannot be tested here.
    std::expected<void, ProviderError> check_credential(std::string_view) const override {
        return std::unexpected(ProviderError::not_configured());
    }

    // The saved credential, else the empty text when the CLI is set up or a
    // credential row exists; one set-up detection serves the fetch, the cost
    // estimate's mode and the set-up rows.
    std::optional<RefreshPlan> plan_refresh(const RefreshInputs& in) const override;

private:
    std::expected<std::vector<QuotaSnapshot>, ProviderError> quotas_for(
        const std::optional<machine::CodexDetection>& setup) const;
};

}  // namespace ledgerlark::providers
