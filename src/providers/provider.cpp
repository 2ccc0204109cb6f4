#include "providers/provider.hpp"

#include "platform/core/time_format.hpp"

namespace ledgerlark::providers {

ProviderData Provider::live_record() const {
    ProviderData data;
    data.provider_id = id();
    data.display_name = display_name();
    data.category = category();
    data.billing_url = billing_url();
    data.last_fetched_at = platform::format_rfc3339_utc(now());
    data.credential = blank_credential_status(data.provider_id);
    return data;
}

ProviderData Provider::fetch_provider_data(std::string_view credential) const {
    auto billing = fetch_billing(credential);
    auto quotas = fetch_quotas(credential);
    ProviderData data = live_record();
    if (billing) data.billing = std::move(*billing);
    if (quotas) data.quotas = std::move(*quotas);
    if (!billing && data.quotas.empty()) data.error = provider_error_message(billing.error());
    return data;
}

}  // namespace ledgerlark::providers
