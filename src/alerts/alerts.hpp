#pragma once
// Alert evaluation: the user's enabled rules judged against the stored snapshots.
// A rule fires once (one `alert_events` row) and stays silent until it may fire
// again (rule_events.hpp); a new alert gets a desktop notification and an
// `alert-fired` event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "state/app_handle.hpp"

namespace ledgerlark::alerts {

inline constexpr std::string_view kLogTarget = "ledgerlark_lib::alerts";
inline constexpr std::string_view kNotificationTitle = "Ledgerlark";
inline constexpr std::string_view kAlertFiredEvent = "alert-fired";
// An alert is posted to the desktop only when no alert of its rule was recorded
// within this many minutes.
inline constexpr uint32_t kAlertNotifyWindowMinutes = 60;

inline constexpr std::string_view kRuleSpike24h = "spike_24h";
inline constexpr std::string_view kRuleQuotaBelow = "quota_below";
inline constexpr std::string_view kRuleBalanceBelow = "balance_below";
inline constexpr std::string_view kRuleMonthlyOverage = "monthly_overage";

// An enabled rule as the evaluation reads it.
struct AlertRuleRow {
    int64_t id = 0;
    std::optional<std::string> provider_id;
    std::string rule_type;
    double threshold = 0;
};

// Each check gives the alert's message when its rule holds, nothing otherwise.
using CheckResult = db::DbResult<std::optional<std::string>>;

CheckResult check_spike_24h(const db::DbPool& pool, const AlertRuleRow& rule);
// Deletes the rule's alerts whenever the condition does not hold, so that the
// rule can fire again at the next breach.
CheckResult check_quota_below(const db::DbPool& pool, const AlertRuleRow& rule);
CheckResult check_balance_below(const db::DbPool& pool, const AlertRuleRow& rule);
CheckResult check_monthly_overage(const db::DbPool& pool, const AlertRuleRow& rule);

// The currency a balance rule on this provider compares its threshold in (the
// balance the check would read now, else the provider's own currency), or nothing
// when the provider reports no balance: such a rule never fires.
db::DbResult<std::optional<std::string>> balance_currency(const db::DbPool& pool, std::string_view provider_id);

// Records the alert when the rule may fire (in one write transaction with that
// look), then posts the notification (when none of the rule was recorded within
// the notify window; not awaited) and emits `alert-fired`.
db::DbResult<void> fire_alert(const state::AppHandle& app, const db::DbPool& pool, const AlertRuleRow& rule,
                              std::string_view message);

// Runs every enabled rule's check in the database's order; the first database
// error ends the pass with a WARN line "Alert evaluation error: {}".
void evaluate_alerts(const state::AppHandle& app, const db::DbPool& pool);

}  // namespace ledgerlark::alerts
