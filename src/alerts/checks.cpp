#include <cmath>

#include <fmt/format.h>

#include "alerts/alerts.hpp"
#include "db/queries.hpp"
#include "providers/description.hpp"

namespace ledgerlark::alerts {
namespace {

constexpr std::string_view kRecentAverageSql =
    "SELECT COALESCE(AVG(cost_usd), 0) FROM billing_snapshots "
    "WHERE provider_id = ? AND fetched_at >= datetime('now', '-24 hours')";
constexpr std::string_view kPriorAverageSql =
    "SELECT COALESCE(AVG(cost_usd), 0) FROM billing_snapshots "
    "WHERE provider_id = ? AND fetched_at >= datetime('now', '-48 hours') "
    "AND fetched_at < datetime('now', '-24 hours')";
// The month's spend in US dollars: each provider's newest billing row, counted
// only when its period begins on the first day of the current UTC month and it is
// in dollars, plus the enabled fixed costs in dollars. Amounts in other
// currencies are left out rather than added as if they were dollars. Rows that
// share the newest fetched_at (two refreshes within one second) are one row: the
// highest id, as the latest-row query picks it.
constexpr std::string_view kMonthSumSql =
    "SELECT (SELECT COALESCE(SUM(b.cost_usd), 0.0) FROM "
    "  (SELECT DISTINCT provider_id FROM billing_snapshots) p "
    "  JOIN billing_snapshots b ON b.id = (SELECT id FROM billing_snapshots "
    "    WHERE provider_id = p.provider_id ORDER BY fetched_at DESC, id DESC LIMIT 1) "
    "  WHERE b.period_start = strftime('%Y-%m-01', 'now') AND upper(b.currency) = 'USD') "
    "+ (SELECT COALESCE(SUM(cost_monthly), 0.0) FROM custom_subscriptions "
    "  WHERE enabled = 1 AND upper(currency) = 'USD')";

constexpr std::string_view kSpikeMessage = "📈 {} cost spiked {}% in the last 24h";
constexpr std::string_view kBalanceUsdMessage = "💳 {} 余额 ${:.2f} 低于 ${:.0f} 阈值";
constexpr std::string_view kBalanceCnyMessage = "💳 {} 余额 ¥{:.2f} 低于 ¥{:.0f} 阈值";
// Any other currency is written by its code.
constexpr std::string_view kBalanceCodeMessage = "💳 {} 余额 {} {:.2f} 低于 {} {:.0f} 阈值";
constexpr std::string_view kMonthlyMessage = "🚨 Monthly AI spend ${:.2f} exceeds ${:.0f} budget";

db::DbResult<double> average(const db::DbPool& pool, std::string_view sql, std::string_view provider_id) {
    auto r = pool.fetch_optional(sql, [](const db::Statement& s) { return s.real(0); }, provider_id);
    if (!r) return std::unexpected(r.error());
    return r->value_or(0.0);
}

constexpr std::string_view kUsd = "USD";
constexpr std::string_view kCny = "CNY";

struct Balance {
    double amount;
    std::string currency;  // a three-letter code
};

// "deepseek_balance_usd" after the prefix "deepseek_balance_": "USD".
std::string currency_of(std::string_view quota_type, std::string_view prefix) {
    std::string code(quota_type.substr(prefix.size()));
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return code;
}

std::optional<Balance> billing_balance(const std::optional<providers::BillingSnapshot>& billing,
                                       std::string_view currency) {
    if (!billing) return std::nullopt;
    return Balance{billing->cost_usd, std::string(currency)};
}

bool is_one_of(std::string_view type, std::span<const std::string_view> types) {
    for (auto t : types)
        if (t == type) return true;
    return false;
}

// The balance and its currency by the provider's own rows (its description's rule).
db::DbResult<std::optional<Balance>> find_balance(const db::DbPool& pool, std::string_view provider_id) {
    auto quotas = db::latest_quota_snapshots(pool, provider_id);
    if (!quotas) return std::unexpected(quotas.error());
    auto billing = db::latest_billing_snapshot(pool, provider_id);
    if (!billing) return std::unexpected(billing.error());

    const auto* description = providers::find_provider_description(provider_id);
    const providers::BalanceRule rule = description ? description->balance : providers::BalanceRule{};
    using providers::BalanceKind;
    switch (rule.kind) {
        case BalanceKind::quota_by_prefix: {
            // An account may hold balances in several currencies; the alert
            // watches the one that holds the most.
            const db::QuotaSnapshot* best = nullptr;
            for (const auto& r : *quotas) {
                if (r.quota_type.starts_with(rule.balance_quota) && r.used && (!best || *r.used > *best->used))
                    best = &r;
            }
            if (!best) return std::nullopt;
            return Balance{*best->used, currency_of(best->quota_type, rule.balance_quota)};
        }
        case BalanceKind::usd_quota_else_billing:
            for (const auto& r : *quotas) {
                if (is_one_of(r.quota_type, rule.balance_quotas)) {
                    if (r.used) return Balance{*r.used, std::string(kUsd)};
                    break;
                }
            }
            return billing_balance(*billing, kUsd);
        case BalanceKind::billing: break;
    }
    const bool cny = *billing && (*billing)->currency == kCny;
    return billing_balance(*billing, cny ? kCny : kUsd);
}

}  // namespace

CheckResult check_spike_24h(const db::DbPool& pool, const AlertRuleRow& rule) {
    if (!rule.provider_id) return std::nullopt;
    auto recent = average(pool, kRecentAverageSql, *rule.provider_id);
    if (!recent) return std::unexpected(recent.error());
    auto prior = average(pool, kPriorAverageSql, *rule.provider_id);
    if (!prior) return std::unexpected(prior.error());
    if (!(*prior > 0)) return std::nullopt;
    if (!(*recent > *prior * (1 + rule.threshold / 100))) return std::nullopt;
    double rise = std::trunc((*recent - *prior) / *prior * 100);
    if (rise == 0) rise = 0;  // no "-0"
    return fmt::format(fmt::runtime(kSpikeMessage), *rule.provider_id, fmt::format("{:.0f}", rise));
}

CheckResult check_quota_below(const db::DbPool& pool, const AlertRuleRow& rule) {
    if (!rule.provider_id) return std::nullopt;
    const std::string& provider = *rule.provider_id;
    std::optional<std::string> message;
    const auto* description = providers::find_provider_description(provider);
    if (description && !description->quota_alert.quota_types.empty()) {
        const auto& alert = description->quota_alert;
        auto rows = db::latest_quota_snapshots(pool, provider);
        if (!rows) return std::unexpected(rows.error());
        for (const auto& r : *rows) {
            const bool wanted = is_one_of(r.quota_type, alert.quota_types);
            const auto& value = alert.value == providers::QuotaValue::limit_val ? r.limit_val : r.used;
            if (wanted && value && *value >= rule.threshold) {
                message = fmt::format(fmt::runtime(alert.message), *value);
                break;
            }
        }
    }
    if (message) return message;
    if (auto cleared = db::clear_alert_events(pool, rule.id); !cleared) return std::unexpected(cleared.error());
    return std::nullopt;
}

CheckResult check_balance_below(const db::DbPool& pool, const AlertRuleRow& rule) {
    if (!rule.provider_id) return std::nullopt;
    auto balance = find_balance(pool, *rule.provider_id);
    if (!balance) return std::unexpected(balance.error());
    if (!*balance || !((*balance)->amount < rule.threshold)) return std::nullopt;
    const auto& b = **balance;
    if (b.currency == kUsd || b.currency == kCny)
        return fmt::format(fmt::runtime(b.currency == kCny ? kBalanceCnyMessage : kBalanceUsdMessage),
                           *rule.provider_id, b.amount, rule.threshold);
    return fmt::format(fmt::runtime(kBalanceCodeMessage), *rule.provider_id, b.currency, b.amount, b.currency,
                       rule.threshold);
}

CheckResult check_monthly_overage(const db::DbPool& pool, const AlertRuleRow& rule) {
    auto sum = pool.fetch_optional(kMonthSumSql, [](const db::Statement& s) { return s.real(0); });
    if (!sum) return std::unexpected(sum.error());
    const double total = sum->value_or(0.0);
    if (!(total >= rule.threshold)) return std::nullopt;
    return fmt::format(fmt::runtime(kMonthlyMessage), total, rule.threshold);
}

}  // namespace ledgerlark::alerts
