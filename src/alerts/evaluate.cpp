#include "alerts/alerts.hpp"
#include "alerts/rule_events.hpp"
#include "db/queries.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::alerts {
namespace {

constexpr std::string_view kRulesSql = "SELECT id, provider_id, rule_type, threshold FROM alert_rules WHERE enabled = 1";

CheckResult run_check(const db::DbPool& pool, const AlertRuleRow& rule) {
    if (rule.rule_type == kRuleSpike24h) return check_spike_24h(pool, rule);
    if (rule.rule_type == kRuleQuotaBelow) return check_quota_below(pool, rule);
    if (rule.rule_type == kRuleBalanceBelow) return check_balance_below(pool, rule);
    if (rule.rule_type == kRuleMonthlyOverage) return check_monthly_overage(pool, rule);
    return std::nullopt;  // a type this version does not know is passed over
}

// The posting is not awaited: libnotify waits for the server's answer.
void post_notification(const state::AppHandle& app, std::string message) {
    if (app.runtime) {
        app.runtime->spawn_detached(
            [notifier = app.notifier, body = std::move(message)] { notifier->notify(kNotificationTitle, body); });
    } else {
        app.notifier->notify(kNotificationTitle, message);
    }
}

}  // namespace

db::DbResult<void> fire_alert(const state::AppHandle& app, const db::DbPool& pool, const AlertRuleRow& rule,
                              std::string_view message) {
    // The look and the insert are one write transaction (BEGIN IMMEDIATE), so
    // cycles judging the same rule at once take turns and only the first records.
    auto tx = pool.begin();
    if (!tx) return std::unexpected(tx.error());
    auto may = may_fire(**tx, rule);
    if (!may) return std::unexpected(may.error());
    if (!*may) {
        // An alert opened again is kept.
        if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
        return {};
    }

    auto recent = db::count_recent_alert_events(**tx, rule.id, kAlertNotifyWindowMinutes);
    if (!recent) return std::unexpected(recent.error());
    const bool notify = *recent < 1;

    std::optional<std::string_view> provider;
    if (rule.provider_id) provider = *rule.provider_id;
    if (auto inserted = db::insert_alert_event(**tx, rule.id, provider, message); !inserted)
        return std::unexpected(inserted.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());

    if (notify) post_notification(app, std::string(message));
    app.emit(std::string(kAlertFiredEvent));
    return {};
}

void evaluate_alerts(const state::AppHandle& app, const db::DbPool& pool) {
    const auto& log = log::get(kLogTarget);
    auto rules = pool.fetch_all(kRulesSql, [](const db::Statement& s) {
        return AlertRuleRow{s.integer(0), s.optional_text(1), s.text(2), s.real(3)};
    });
    if (!rules) {
        log.warn("Alert evaluation error: {}", rules.error().message);
        return;
    }
    for (const auto& rule : *rules) {
        auto message = run_check(pool, rule);
        if (!message) {
            log.warn("Alert evaluation error: {}", message.error().message);
            return;
        }
        if (!*message) {
            // A rule that needs a provider and names none judges nothing.
            if (rule.provider_id || rule.rule_type == kRuleMonthlyOverage) {
                if (auto cleared = clear_alerts(pool, rule); !cleared) {
                    log.warn("Alert evaluation error: {}", cleared.error().message);
                    return;
                }
            }
            continue;
        }
        if (auto fired = fire_alert(app, pool, rule, **message); !fired) {
            log.warn("Alert evaluation error: {}", fired.error().message);
            return;
        }
    }
}

}  // namespace ledgerlark::alerts
