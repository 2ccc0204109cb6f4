#include "providers/admin_cost.hpp"

namespace ledgerlark::providers {

KeyKind key_kind(std::string_view key, const KeyForms& forms) {
    if (key.starts_with(forms.admin)) return KeyKind::admin;
    for (auto prefix : forms.ordinary)
        if (key.starts_with(prefix)) return KeyKind::ordinary;
    return KeyKind::unknown;
}

std::expected<BillingSnapshot, ProviderError> AdminCostProvider::fetch_billing(std::string_view credential) const {
    if (key_kind(credential, forms_) == KeyKind::ordinary)
        return std::unexpected(ProviderError::unauthorized(std::string(kAdminKeyNeeded)));
    return fetch_month_cost(credential);
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> AdminCostProvider::fetch_quotas(
    std::string_view credential) const {
    const KeyKind kind = key_kind(credential, forms_);
    if (kind == KeyKind::admin) return std::vector<QuotaSnapshot>{};
    auto rows = fetch_rate_limits(credential);
    if (rows && kind == KeyKind::ordinary)
        rows->push_back(QuotaSnapshot{id(), std::string(kAdminKeyNeededRow), 1.0, std::nullopt, std::nullopt});
    return rows;
}

ProviderData AdminCostProvider::fetch_provider_data(std::string_view credential) const {
    switch (key_kind(credential, forms_)) {
        case KeyKind::admin: return combine_fetches(fetch_month_cost(credential), std::vector<QuotaSnapshot>{});
        case KeyKind::ordinary: {
            ProviderData data = live_record();
            auto rows = fetch_quotas(credential);
            if (rows) data.quotas = std::move(*rows);
            else data.error = provider_error_message(rows.error());
            return data;
        }
        case KeyKind::unknown: break;
    }
    auto billing = fetch_month_cost(credential);
    return combine_fetches(std::move(billing), fetch_rate_limits(credential));
}

std::expected<void, ProviderError> AdminCostProvider::check_credential(std::string_view credential) const {
    if (key_kind(credential, forms_) == KeyKind::ordinary) {
        auto rows = fetch_rate_limits(credential);
        if (!rows) return std::unexpected(rows.error());
        return {};
    }
    auto cost = fetch_month_cost(credential);
    if (!cost) return std::unexpected(cost.error());
    return {};
}

}  // namespace ledgerlark::providers
