#include "db/queries.hpp"

#include <fmt/format.h>

#include <limits>

namespace ledgerlark::db {

namespace {

constexpr std::string_view kInsertBilling =
    "INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd, currency, raw_json) "
    "VALUES (?, ?, ?, ?, ?, ?)";

constexpr std::string_view kLatestBilling =
    "SELECT provider_id, period_start, period_end, cost_usd, currency, raw_json FROM billing_snapshots "
    "WHERE provider_id = ? ORDER BY fetched_at DESC, id DESC LIMIT 1";



constexpr std::string_view kDeleteQuotas = "DELETE FROM quota_snapshots WHERE provider_id = ?";
constexpr std::string_view kInsertQuota =
    "INSERT INTO quota_snapshots (provider_id, quota_type, used, limit_val, resets_at, fetched_at) "
    "VALUES (?, ?, ?, ?, ?, COALESCE(?, datetime('now')))";
constexpr std::string_view kCurrentQuotas =
    "SELECT provider_id, quota_type, used, limit_val, resets_at FROM quota_snapshots WHERE provider_id = ? ORDER BY id";
constexpr std::string_view kNewestQuotaTime = "SELECT MAX(fetched_at) FROM quota_snapshots WHERE provider_id = ?";

constexpr std::string_view kLatestQuotas =
    "SELECT q.provider_id, q.quota_type, q.used, q.limit_val, q.resets_at FROM quota_snapshots q "
    "WHERE q.provider_id = ?1 AND q.fetched_at = ("
    "  SELECT MAX(q2.fetched_at) FROM quota_snapshots q2"
    "  WHERE q2.provider_id = q.provider_id AND q2.quota_type = q.quota_type"
    ") ORDER BY q.quota_type ASC, q.id ASC";

constexpr std::string_view kReadSetting = "SELECT value FROM settings WHERE key = ?";
constexpr std::string_view kWriteSetting =
    "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, datetime('now')) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

constexpr std::string_view kInsertAlertEvent =
    "INSERT INTO alert_events (rule_id, provider_id, message) VALUES (?, ?, ?)";
constexpr std::string_view kCountRecentAlertEvents =
    "SELECT COUNT(*) FROM alert_events WHERE rule_id = ? AND fired_at >= datetime('now', ?)";
constexpr std::string_view kClearAlertEvents = "DELETE FROM alert_events WHERE rule_id = ?";

BillingSnapshot billing_row(const Statement& s) {
    BillingSnapshot b;
    b.provider_id = s.text(0);
    b.period_start = s.text(1);
    b.period_end = s.text(2);
    b.cost_usd = s.real(3);
    b.currency = s.text(4);
    b.raw_json = s.optional_text(5);
    return b;
}

QuotaSnapshot quota_row(const Statement& s) {
    return QuotaSnapshot{s.text(0), s.text(1), s.optional_real(2), s.optional_real(3), s.optional_text(4)};
}

}  // namespace

DbResult<void> insert_billing_snapshot(const DbPool& pool, const BillingSnapshot& b) {
    return pool.execute(kInsertBilling, b.provider_id, b.period_start, b.period_end, b.cost_usd, b.currency,
                        b.raw_json);
}

DbResult<std::optional<BillingSnapshot>> latest_billing_snapshot(const DbPool& pool, std::string_view provider_id) {
    return pool.fetch_optional(kLatestBilling, billing_row, provider_id);
}

DbResult<std::vector<HistoryPoint>> daily_cost_history(const DbPool& pool, std::string_view provider_id,
                                                       uint32_t days) {
    const std::string modifier = fmt::format("-{} days", days);
    return pool.fetch_all(
        kDailyCostHistorySql, [](const Statement& s) { return HistoryPoint{s.text(0), s.real(1)}; }, provider_id, modifier);
}

DbResult<void> replace_quota_snapshots(const DbPool& pool, std::string_view provider_id,
                                       const std::vector<QuotaSnapshot>& quotas,
                                       const std::optional<std::string>& fetched_at) {
    auto tx = pool.begin();
    if (!tx) return std::unexpected(tx.error());
    if (auto r = (*tx)->execute(kDeleteQuotas, provider_id); !r) return r;
    for (const auto& q : quotas) {
        if (auto r = (*tx)->execute(kInsertQuota, q.provider_id, q.quota_type, q.used, q.limit_val, q.resets_at,
                                    fetched_at);
            !r)
            return r;  // the transaction rolls back as it ends
    }
    return tx->commit();
}

DbResult<StoredQuotas> current_quota_snapshots(const DbPool& pool, std::string_view provider_id) {
    auto rows = pool.fetch_all(kCurrentQuotas, quota_row, provider_id);
    if (!rows) return std::unexpected(rows.error());
    auto newest = pool.fetch_optional(kNewestQuotaTime, [](const Statement& s) { return s.optional_text(0); },
                                      provider_id);
    if (!newest) return std::unexpected(newest.error());
    StoredQuotas stored{std::move(*rows), std::nullopt};
    if (*newest) stored.fetched_at = std::move(**newest);
    return stored;
}

DbResult<std::vector<QuotaSnapshot>> latest_quota_snapshots(const DbPool& pool, std::string_view provider_id) {
    return pool.fetch_all(kLatestQuotas, quota_row, provider_id);
}

std::optional<std::string> read_setting(const DbPool& pool, std::string_view key) {
    auto r = pool.fetch_optional(kReadSetting, [](const Statement& s) { return s.text(0); }, key);
    if (!r) return std::nullopt;
    return std::move(*r);
}

DbResult<void> write_setting(const DbPool& pool, std::string_view key, std::string_view value) {
    return pool.execute(kWriteSetting, key, value);
}

std::optional<uint32_t> parse_u32_setting(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

uint32_t read_usage_lookback_days(const DbPool& pool) {
    auto text = read_setting(pool, kUsageLookbackKey);
    if (!text) return kDefaultLookbackDays;
    auto value = parse_u32_setting(*text);
    if (!value) return kDefaultLookbackDays;
    if (*value < kMinLookbackDays) return kMinLookbackDays;
    if (*value > kMaxLookbackDays) return kMaxLookbackDays;
    return *value;
}

DbResult<void> insert_alert_event(Connection& conn, int64_t rule_id, std::optional<std::string_view> provider_id,
                                  std::string_view message) {
    return conn.execute(kInsertAlertEvent, rule_id, provider_id, message);
}

DbResult<void> insert_alert_event(const DbPool& pool, int64_t rule_id, std::optional<std::string_view> provider_id,
                                  std::string_view message) {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    return insert_alert_event(**conn, rule_id, provider_id, message);
}

DbResult<int64_t> count_recent_alert_events(Connection& conn, int64_t rule_id, uint32_t minutes) {
    const std::string modifier = fmt::format("-{} minutes", minutes);
    auto r = conn.fetch_optional(kCountRecentAlertEvents, [](const Statement& s) { return s.integer(0); }, rule_id,
                                 modifier);
    if (!r) return std::unexpected(r.error());
    return r->value_or(0);
}

DbResult<int64_t> count_recent_alert_events(const DbPool& pool, int64_t rule_id, uint32_t minutes) {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    return count_recent_alert_events(**conn, rule_id, minutes);
}

DbResult<void> clear_alert_events(const DbPool& pool, int64_t rule_id) {
    return pool.execute(kClearAlertEvents, rule_id);
}

}  // namespace ledgerlark::db
