#pragma once
// When a rule may fire again, kept in its `alert_events` rows. An alert is open
// while its condition holds (`cleared_at` NULL) and cleared when a judgement
// finds the condition gone. Dismissing hides an alert but does not clear it.
//   balance_below    fires again once an earlier alert was cleared (the balance
//                    has been back at or above the threshold);
//   monthly_overage  once per UTC month: an alert of an earlier month is cleared
//                    when the month has changed;
//   spike_24h        again after a whole day without the spike: a spike seen
//                    within 24 h of the clearing opens that alert again;
//   quota_below      its alerts are deleted when the condition does not hold
//                    (check_quota_below), so it fires when it has none.
#include "alerts/alerts.hpp"

namespace ledgerlark::alerts {

// Whether the rule may record a new alert now. Runs inside the caller's write
// transaction on `conn`, and may clear or reopen the rule's alerts as above.
db::DbResult<bool> may_fire(db::Connection& conn, const AlertRuleRow& rule);

// The rule's condition does not hold: its open alerts are cleared. Quota rules
// and rules of an unknown type keep their own way (nothing is done here).
db::DbResult<void> clear_alerts(const db::DbPool& pool, const AlertRuleRow& rule);

}  // namespace ledgerlark::alerts
