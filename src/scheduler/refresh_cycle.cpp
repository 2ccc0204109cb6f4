/*
 * Runs one full refresh cycle: it lists the enabled providers and refreshes each in turn, then
 * judges the alert rules and announces the update once.
 */
#include "alerts/alerts.hpp"
#include "platform/core/log.hpp"
#include "scheduler/refresh.hpp"

namespace ledgerlark::scheduler {
namespace {

constexpr std::string_view kEnabledProvidersSql = "SELECT id FROM providers WHERE enabled = 1";

}  // namespace

void refresh_cycle(const state::AppHandle& app, const state::AppState& state) {
    const db::DbPool& pool = state.db;
    // A failed read refreshes nothing; the rules are still judged.
    auto ids = pool.fetch_all(kEnabledProvidersSql, [](const db::Statement& s) { return s.text(0); });
    if (ids) {
        // Emit::no keeps the cycle to a single `provider-data-updated`, sent after the alerts,
        // instead of one per provider.
        for (const auto& id : *ids) refresh_one_provider(app, state, id, Emit::no);
    }
    alerts::evaluate_alerts(app, pool);
    app.emit(std::string(kProviderDataUpdatedEvent));
    log::get(kLogTarget).info("Provider refresh complete");
}

}  // namespace ledgerlark::scheduler
