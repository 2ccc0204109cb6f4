#pragma once
// The Claude Code client: the five-hour and seven-day windows of a Claude
// subscription from Anthropic's OAuth usage interface, and the reader of the
// OAuth token that Claude Code keeps on the machine.
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/env.hpp"
#include "providers/provider.hpp"

namespace ledgerlark::providers {

class ClaudeCodeProvider final : public Provider {
public:
    explicit ClaudeCodeProvider(ProviderContext context) : Provider(std::move(context), "claude_code") {}

    // Always NotConfigured; nothing is sent.
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // GET /api/oauth/usage with the OAuth access token as a bearer token; the
    // empty text sends nothing and gives NotConfigured.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;

    // The saved credential, else Claude Code's OAuth token, else the empty text
    // (the local look-back alone); the look-back rows of the project logs follow.
    std::optional<RefreshPlan> plan_refresh(const RefreshInputs& in) const override;
};

// Unix seconds as a whole decimal text, or an RFC 3339 date-time, to RFC 3339 in
// UTC (+00:00, a fraction only when there is one); nothing when neither reads or
// the instant cannot be represented.
std::optional<std::string> normalize_reset_time(const std::optional<std::string>& text);


}  // namespace ledgerlark::providers
