#include <exception>

#include "db/credentials.hpp"
#include "db/queries.hpp"
#include "platform/core/log.hpp"
#include "platform/core/time_format.hpp"
#include "providers/lookback_rows.hpp"
#include "scheduler/refresh.hpp"
#include "scheduler/usable_figures.hpp"

namespace ledgerlark::scheduler {
namespace {

const log::Logger& logger() { return log::get(kLogTarget); }

// A fetch failed when the service was asked and nothing came back: an error that
// is neither "not configured" nor the expected refusal of a keyless fetch. (The
// record's error is set only when no billing and no quota row came.)
bool fetch_failed(const providers::ProviderData& data, const providers::RefreshPlan& plan) {
    return data.error && *data.error != providers::kNotConfiguredMessage && !plan.keyless;
}

// The credential a refresh starts from. A key found on the machine that still
// speaks for its provider is used as it is, without asking the Secret Service
// (its save may be waiting there, or have failed); one found in a tool's own
// files is what those files hold now, nothing included. Otherwise the saved
// one, then the found one. A saved row whose key cannot be read, with nothing found
// to use instead, is the refresh's error.
struct CredentialChoice {
    std::optional<std::string> key;
    std::optional<std::string> error;
};

CredentialChoice choose_credential(const state::AppState& state, std::string_view provider_id) {
    if (auto found = state.found_keys.in_use(provider_id)) return {std::move(found->key), std::nullopt};
    auto saved = db::read_credential(state.db, *state.secrets, provider_id);
    if (saved && *saved) return {std::move(*saved), std::nullopt};
    if (auto found = state.found_keys.key(provider_id)) return {std::move(found), std::nullopt};
    if (!saved) return {std::nullopt, std::move(saved.error())};
    return {};
}

// A good fetch's quota rows replace the last ones, also when it brought none: a
// key that changed kind (an OpenAI project key made an Admin key, which gives
// the month's cost and no rate limits) must not leave the old key's rows as the
// latest. A record that is only a refusal ("not configured", a keyless plan
// refused) with nothing in it keeps the earlier rows; so does a failed fetch,
// whose kept rows are written again only to renew the local ones.
bool should_replace_quotas(const providers::ProviderData& data, bool failed, bool adds_local_rows) {
    if (failed) return adds_local_rows && !data.quotas.empty();
    return !data.quotas.empty() || data.billing || !data.error;
}

// The tool's files could not be read now (their figures are unknown, not zero):
// the local rows of the last good read stay, and the failure is kept as a failed
// fetch's is, unless the fetch's own failure is kept already. False when the
// stored rows cannot be read (then nothing is written).
bool keep_last_local_rows(const state::AppHandle& app, const state::AppState& state, std::string_view provider_id,
                          bool fetch_failed, const std::string& failure, std::vector<providers::QuotaSnapshot>& quotas) {
    logger().warn("Local usage of {} failed: {}", provider_id, failure);
    if (!fetch_failed)
        state.fetch_failures.record(provider_id, {failure, platform::format_rfc3339_utc(app.clock->now())});
    auto stored = db::current_quota_snapshots(state.db, provider_id);
    if (!stored) return false;
    providers::keep_lookback_quotas(quotas, stored->rows);
    return true;
}

}  // namespace

void refresh_one_provider(const state::AppHandle& app, const state::AppState& state, std::string_view provider_id,
                          Emit emit) {
    const auto& log = logger();
    const db::DbPool& pool = state.db;
    auto choice = choose_credential(state, provider_id);
    const providers::RefreshInputs inputs{*app.env, *app.clock, std::move(choice.key),
                                          [&] { return db::credential_exists(pool, provider_id); }, log};
    auto client = state.registry ? state.registry->get(provider_id) : nullptr;
    if (!client) {
        if (!inputs.stored) log.debug("No credential for {}, skipping", provider_id);
        return;
    }
    auto plan = client->plan_refresh(inputs);
    if (!plan) {
        // Skipped for want of a key that the store says it holds: the card shows why.
        if (choice.error) {
            log.warn("Fetch {} failed: {}", provider_id, *choice.error);
            state.fetch_failures.record(provider_id, {*choice.error, platform::format_rfc3339_utc(app.clock->now())});
            if (emit == Emit::yes) app.emit(std::string(kProviderDataUpdatedEvent));
        }
        return;
    }

    // One refresh of a provider at a time: a caller that finds one running
    // waits for it and shares what it wrote.
    auto flight = state.refresh_flights.join(provider_id);
    if (!flight.leads()) {
        plan->credential.clear();
        log.debug("{}: refresh already running — sharing its outcome", provider_id);
        flight.wait();
        if (emit == Emit::yes) app.emit(std::string(kProviderDataUpdatedEvent));
        return;
    }

    log.info("Fetching {}…", provider_id);
    providers::ProviderData data;
    try {
        data = plan->fetch ? plan->fetch(plan->credential) : client->fetch_provider_data(plan->credential);
    } catch (const std::exception& e) {  // a client fault must not end the cycle
        data.error = e.what();
    }
    plan->credential.clear();  // used for this one fetch only
    drop_unusable_figures(data, log);

    // A failed fetch keeps the figures of the last good one: its quota rows stay
    // (only the local rows below are renewed, under the old fetch time, so that
    // the records still date the figures by the last good fetch) and the failure
    // is kept until the next good fetch.
    const bool failed = fetch_failed(data, *plan);
    std::optional<std::string> kept_time;
    if (failed) {
        state.fetch_failures.record(provider_id, {*data.error, platform::format_rfc3339_utc(app.clock->now())});
        if (auto stored = db::current_quota_snapshots(pool, provider_id)) {
            data.quotas = std::move(stored->rows);
            kept_time = std::move(stored->fetched_at);
        }
    } else {
        state.fetch_failures.clear(provider_id);
    }

    const uint32_t window_days = db::read_usage_lookback_days(pool);
    bool local_kept = true;
    if (plan->add_local_rows) {
        if (auto local_failure = plan->add_local_rows(window_days, data.quotas))
            local_kept = keep_last_local_rows(app, state, provider_id, failed, *local_failure, data.quotas);
    }

    if (data.error && (failed || (data.quotas.empty() && !data.billing)))
        log.warn("Fetch {} failed: {}", provider_id, *data.error);

    // Two separate writes: a failure of one does not stop the other.
    if (data.billing) {
        if (auto r = db::insert_billing_snapshot(pool, *data.billing); !r)
            log.warn("DB insert billing {}: {}", provider_id, r.error().message);
    }
    if (local_kept && should_replace_quotas(data, failed, static_cast<bool>(plan->add_local_rows))) {
        if (auto r = db::replace_quota_snapshots(pool, provider_id, data.quotas, kept_time); !r)
            log.warn("DB replace quotas {}: {}", provider_id, r.error().message);
    }
    if (emit == Emit::yes) app.emit(std::string(kProviderDataUpdatedEvent));
}

}  // namespace ledgerlark::scheduler
