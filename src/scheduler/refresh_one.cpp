#include <exception>

#include "db/credentials.hpp"
#include "db/queries.hpp"
#include "platform/core/log.hpp"
#include "scheduler/refresh.hpp"

namespace ledgerlark::scheduler {
namespace {

const log::Logger& logger() { return log::get(kLogTarget); }

}  // namespace

void refresh_one_provider(const state::AppHandle& app, const state::AppState& state, std::string_view provider_id,
                          Emit emit) {
    const auto& log = logger();
    const db::DbPool& pool = state.db;
    const providers::RefreshInputs inputs{*app.env, *app.clock, db::load_credential(pool, *state.secrets, provider_id),
                                          [&] { return db::credential_exists(pool, provider_id); }, log};
    auto client = state.registry ? state.registry->get(provider_id) : nullptr;
    if (!client) {
        if (!inputs.stored) log.debug("No credential for {}, skipping", provider_id);
        return;
    }
    auto plan = client->plan_refresh(inputs);
    if (!plan) return;

    log.info("Fetching {}…", provider_id);
    providers::ProviderData data;
    try {
        data = plan->fetch ? plan->fetch(plan->credential) : client->fetch_provider_data(plan->credential);
    } catch (const std::exception& e) {  // a client fault must not end the cycle
        data.error = e.what();
    }
    plan->credential.clear();  // used for this one fetch only

    const uint32_t window_days = db::read_usage_lookback_days(pool);
    if (plan->add_local_rows) plan->add_local_rows(window_days, data.quotas);

    if (data.error && data.quotas.empty() && !data.billing)
        log.warn("Fetch {} failed: {}", provider_id, *data.error);

    // Two separate writes: a failure of one does not stop the other.
    if (data.billing) {
        if (auto r = db::insert_billing_snapshot(pool, *data.billing); !r)
            log.warn("DB insert billing {}: {}", provider_id, r.error().message);
    }
    if (!data.quotas.empty()) {
        if (auto r = db::replace_quota_snapshots(pool, provider_id, data.quotas); !r)
            log.warn("DB replace quotas {}: {}", provider_id, r.error().message);
    }
    if (emit == Emit::yes) app.emit(std::string(kProviderDataUpdatedEvent));
}

}  // namespace ledgerlark::scheduler
