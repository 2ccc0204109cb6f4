#pragma once
// A client whose service answers the organisation's month cost only to an Admin
// key, which in turn cannot make ordinary API calls (Anthropic, OpenAI). What a
// fetch sends depends on the kind of key: an Admin key only the cost call, an
// ordinary key only the rate-limit call (with a row that tells the card the
// month cost needs an Admin key), a key of neither form both calls.
#include <span>
#include <string_view>

#include "providers/provider.hpp"

namespace ledgerlark::providers {

enum class KeyKind { admin, ordinary, unknown };

// The key forms a service publishes: its Admin key prefix and the prefixes of
// its ordinary keys. An Admin key is tested first, so an ordinary prefix may be
// a prefix of the Admin one.
struct KeyForms {
    std::string_view admin;
    std::span<const std::string_view> ordinary;
};

KeyKind key_kind(std::string_view key, const KeyForms& forms);

// The quota row (used 1) an ordinary key's rate-limit rows carry, and what the
// card shows in place of the month cost.
inline constexpr std::string_view kAdminKeyNeededRow = "admin_key_needed";
inline constexpr std::string_view kAdminKeyNeeded = "Month cost needs an Admin key";

class AdminCostProvider : public Provider {
public:
    AdminCostProvider(ProviderContext context, std::string_view id, const KeyForms& forms)
        : Provider(std::move(context), id), forms_(forms) {}

    // An ordinary key: Unauthorized with kAdminKeyNeeded, nothing sent.
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const final;
    // An Admin key: no rows, nothing sent; an ordinary key: the rate-limit rows
    // and the kAdminKeyNeededRow row.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const final;
    // Only the calls the key kind can make; the error is that of the call made
    // (of the cost call when both were made and no row came back).
    ProviderData fetch_provider_data(std::string_view credential) const final;
    // The cost call for an Admin key or a key of neither form, the rate-limit
    // call for an ordinary key.
    std::expected<void, ProviderError> check_credential(std::string_view credential) const final;

protected:
    virtual std::expected<BillingSnapshot, ProviderError> fetch_month_cost(std::string_view credential) const = 0;
    virtual std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_rate_limits(
        std::string_view credential) const = 0;

private:
    KeyForms forms_;
};

}  // namespace ledgerlark::providers
