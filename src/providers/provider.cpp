/*
 * Holds the default behaviour shared by all clients: the fixed texts from the description, the
 * blank live record, the two-step fetch, the key test and the refresh plan. fetch_provider_data
 * and check_credential call the subclasses' fetch_billing and fetch_quotas, and combine_fetches
 * decides which error a record shows.
 */
#include "providers/provider.hpp"

#include "platform/core/time_format.hpp"

namespace ledgerlark::providers {

// A client built without an id has no description, so these four accessors return the empty text.
std::string Provider::id() const { return description_ ? std::string(description_->id) : std::string(); }
std::string Provider::display_name() const {
    return description_ ? std::string(description_->display_name) : std::string();
}
std::string Provider::category() const { return description_ ? std::string(description_->category) : std::string(); }
std::string Provider::billing_url() const { return description_ ? billing_page(*description_, urls()) : std::string(); }

ProviderData Provider::live_record() const {
    ProviderData data;
    data.provider_id = id();
    data.display_name = display_name();
    data.category = category();
    data.billing_url = billing_url();
    // The time is taken when the record is built, which in combine_fetches is after both fetches
    // have returned.
    data.last_fetched_at = platform::format_rfc3339_utc(now());
    data.credential = blank_credential_status(data.provider_id);
    return data;
}

ProviderData Provider::fetch_provider_data(std::string_view credential) const {
    // Billing is stored in a variable first so it is sent before the quota call; argument
    // evaluation order alone would not guarantee that.
    auto billing = fetch_billing(credential);
    return combine_fetches(std::move(billing), fetch_quotas(credential));
}

std::expected<void, ProviderError> Provider::check_credential(std::string_view credential) const {
    auto billing = fetch_billing(credential);
    if (billing) return {};
    const bool no_billing_call = billing.error().kind == ProviderError::Kind::NotConfigured;
    // An empty key under NotConfigured fails at once, so an empty key never reaches fetch_quotas
    // here.
    if (!no_billing_call || credential.empty()) return std::unexpected(billing.error());
    auto quotas = fetch_quotas(credential);
    if (!quotas) return std::unexpected(quotas.error());
    return {};
}

ProviderData Provider::combine_fetches(std::expected<BillingSnapshot, ProviderError> billing,
                                       std::expected<std::vector<QuotaSnapshot>, ProviderError> quotas) const {
    ProviderData data = live_record();
    if (billing) data.billing = std::move(*billing);
    if (quotas) data.quotas = std::move(*quotas);
    // Billing success, or any quota row, means no error. NotConfigured billing with a failed quota
    // call reports the quota error, and NotConfigured with an empty successful quota list reports
    // Provider not configured.
    if (!billing && data.quotas.empty()) {
        // A client without a billing call reports why its quota call failed, not
        // its billing call's NotConfigured.
        const bool no_billing_call = billing.error().kind == ProviderError::Kind::NotConfigured;
        data.error = provider_error_message(no_billing_call && !quotas ? quotas.error() : billing.error());
    }
    return data;
}

std::optional<RefreshPlan> Provider::plan_refresh(const RefreshInputs& in) const {
    // The plan uses the stored key with the default fetch and no local rows.
    if (in.stored) return RefreshPlan{*in.stored, {}, {}};
    in.log.debug("No credential for {}, skipping", id());
    return std::nullopt;
}

}  // namespace ledgerlark::providers
