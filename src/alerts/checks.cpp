#include <cmath>

#include <fmt/format.h>

#include "alerts/alerts.hpp"
#include "alerts/figures.hpp"
#include "alerts/spend.hpp"
#include "db/queries.hpp"
#include "providers/description.hpp"

namespace ledgerlark::alerts {
namespace {

// The provider's billing rows from the newest one fetched at or before 48 h ago
// on, in the order they were stored; all of them when none is that old (the
// spend then reads as unknown).
constexpr std::string_view kSpendRowsSql =
    "SELECT CAST(strftime('%s', fetched_at) AS INTEGER), CAST(strftime('%s', period_start) AS INTEGER), "
    "cost_usd, upper(currency) FROM billing_snapshots WHERE provider_id = ?1 AND id >= COALESCE("
    "(SELECT MAX(id) FROM billing_snapshots WHERE provider_id = ?1 AND fetched_at <= datetime('now', '-48 hours')), 0) "
    "ORDER BY id";
constexpr std::string_view kNowSql = "SELECT CAST(strftime('%s', 'now') AS INTEGER)";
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

constexpr std::string_view kDisplayNameSql = "SELECT display_name FROM providers WHERE id = ?";

constexpr std::string_view kSpikeMessage = "📈 {} cost spiked {}% in the last 24h";
// The balance and the threshold in the balance's currency (see figures.hpp).
constexpr std::string_view kBalanceMessage = "💳 {} 余额 {} 低于 {} 阈值";
constexpr std::string_view kMonthlyMessage = "🚨 Monthly AI spend {} exceeds {} budget";

constexpr std::string_view kUsd = "USD";

db::DbResult<std::optional<TwoDays>> spend_of(const db::DbPool& pool, std::string_view provider_id) {
    auto now = pool.fetch_optional(kNowSql, [](const db::Statement& s) { return s.integer(0); });
    if (!now) return std::unexpected(now.error());
    auto rows = pool.fetch_all(
        kSpendRowsSql,
        [](const db::Statement& s) {
            return SpendPoint{s.integer(0), s.optional_integer(1).value_or(0), s.real(2), s.text(3)};
        },
        provider_id);
    if (!rows) return std::unexpected(rows.error());
    return spend_last_two_days(*rows, now->value_or(0));
}

// The name the Alerts tab shows: the provider's row, else its description, else its id.
db::DbResult<std::string> display_name(const db::DbPool& pool, std::string_view provider_id) {
    auto row = pool.fetch_optional(kDisplayNameSql, [](const db::Statement& s) { return s.text(0); }, provider_id);
    if (!row) return std::unexpected(row.error());
    if (*row && !(*row)->empty()) return std::move(**row);
    if (const auto* description = providers::find_provider_description(provider_id))
        return std::string(description->display_name);
    return std::string(provider_id);
}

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

bool is_one_of(std::string_view type, std::span<const std::string_view> types) {
    for (auto t : types)
        if (t == type) return true;
    return false;
}

providers::BalanceRule balance_rule_of(std::string_view provider_id) {
    const auto* description = providers::find_provider_description(provider_id);
    return description ? description->balance : providers::BalanceRule{};
}

// Of the rows named by the prefix and holding a value, the one holding the most.
const db::QuotaSnapshot* largest_balance(const std::vector<db::QuotaSnapshot>& quotas, std::string_view prefix) {
    const db::QuotaSnapshot* best = nullptr;
    for (const auto& r : quotas) {
        if (r.quota_type.starts_with(prefix) && r.used && (!best || *r.used > *best->used)) best = &r;
    }
    return best;
}

// The balance and its currency by the provider's own rows (its description's rule);
// nothing for a provider that reports no balance.
db::DbResult<std::optional<Balance>> find_balance(const db::DbPool& pool, std::string_view provider_id) {
    const providers::BalanceRule rule = balance_rule_of(provider_id);
    using providers::BalanceKind;
    if (rule.kind == BalanceKind::none) return std::nullopt;
    auto quotas = db::latest_quota_snapshots(pool, provider_id);
    if (!quotas) return std::unexpected(quotas.error());
    switch (rule.kind) {
        case BalanceKind::quota_by_prefix: {
            // An account may hold balances in several currencies; the alert
            // watches the one that holds the most.
            const auto* best = largest_balance(*quotas, rule.balance_quota);
            if (!best) return std::nullopt;
            return Balance{*best->used, currency_of(best->quota_type, rule.balance_quota)};
        }
        case BalanceKind::usd_quota_else_billing: {
            for (const auto& r : *quotas) {
                if (is_one_of(r.quota_type, rule.balance_quotas)) {
                    if (r.used) return Balance{*r.used, std::string(kUsd)};
                    break;
                }
            }
            auto billing = db::latest_billing_snapshot(pool, provider_id);
            if (!billing) return std::unexpected(billing.error());
            if (!*billing) return std::nullopt;
            return Balance{(*billing)->cost_usd, std::string(kUsd)};
        }
        case BalanceKind::none: break;
    }
    return std::nullopt;
}

}  // namespace

CheckResult check_spike_24h(const db::DbPool& pool, const AlertRuleRow& rule) {
    if (!rule.provider_id) return std::nullopt;
    auto spent = spend_of(pool, *rule.provider_id);
    if (!spent) return std::unexpected(spent.error());
    if (!*spent) return std::nullopt;
    const double recent = (*spent)->recent;
    const double prior = (*spent)->prior;
    if (!(prior > 0)) return std::nullopt;
    if (!(recent > prior * (1 + rule.threshold / 100))) return std::nullopt;
    double rise = std::trunc((recent - prior) / prior * 100);
    if (rise == 0) rise = 0;  // no "-0"
    auto name = display_name(pool, *rule.provider_id);
    if (!name) return std::unexpected(name.error());
    return fmt::format(fmt::runtime(kSpikeMessage), *name, fmt::format("{:.0f}", rise));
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
                message = fmt::format(fmt::runtime(alert.message), format_percent(*value));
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
    auto name = display_name(pool, *rule.provider_id);
    if (!name) return std::unexpected(name.error());
    return fmt::format(fmt::runtime(kBalanceMessage), *name, format_money(b.amount, b.currency),
                       format_money(rule.threshold, b.currency));
}

CheckResult check_monthly_overage(const db::DbPool& pool, const AlertRuleRow& rule) {
    auto sum = pool.fetch_optional(kMonthSumSql, [](const db::Statement& s) { return s.real(0); });
    if (!sum) return std::unexpected(sum.error());
    const double total = sum->value_or(0.0);
    if (!(total >= rule.threshold)) return std::nullopt;
    return fmt::format(fmt::runtime(kMonthlyMessage), format_money(total, kUsd), format_money(rule.threshold, kUsd));
}

db::DbResult<std::optional<std::string>> balance_currency(const db::DbPool& pool, std::string_view provider_id) {
    const providers::BalanceRule rule = balance_rule_of(provider_id);
    if (rule.kind == providers::BalanceKind::none) return std::nullopt;
    if (rule.kind == providers::BalanceKind::quota_by_prefix) {
        auto quotas = db::latest_quota_snapshots(pool, provider_id);
        if (!quotas) return std::unexpected(quotas.error());
        if (const auto* best = largest_balance(*quotas, rule.balance_quota))
            return currency_of(best->quota_type, rule.balance_quota);
    }
    return std::string(rule.currency);
}

}  // namespace ledgerlark::alerts
