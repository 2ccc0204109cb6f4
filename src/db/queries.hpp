#pragma once
// The named snapshot, settings and alert-event queries. Each takes a pooled
// connection for the length of its statement (or its transaction) and blocks the
// calling thread until SQLite answers; callers run them on their own tasks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "providers/records.hpp"

namespace ledgerlark::db {

using providers::BillingSnapshot;
using providers::HistoryPoint;
using providers::QuotaSnapshot;

inline constexpr std::string_view kUsageLookbackKey = "usage_lookback_days";
inline constexpr uint32_t kDefaultLookbackDays = 30;
inline constexpr uint32_t kMinLookbackDays = 1;
inline constexpr uint32_t kMaxLookbackDays = 365;

DbResult<void> insert_billing_snapshot(const DbPool& pool, const BillingSnapshot& snapshot);

// The newest row (ties on `fetched_at` go to the highest id), or nothing.
DbResult<std::optional<BillingSnapshot>> latest_billing_snapshot(const DbPool& pool, std::string_view provider_id);

// The statement behind daily_cost_history (?1 provider id, ?2 "-N days").
// The days of the window are walked newest first, one index seek per day (the
// newest row before the previous day's midnight); each day's last row is then
// found by a range on `fetched_at` (the day's midnight to the next) that the
// (provider_id, fetched_at) index serves, with ties going to the highest id.
inline constexpr std::string_view kDailyCostHistorySql =
    "WITH RECURSIVE days(day) AS ("
    "  SELECT date(MAX(fetched_at)) FROM billing_snapshots"
    "  WHERE provider_id = ?1 AND fetched_at >= datetime('now', ?2)"
    "  UNION ALL"
    "  SELECT (SELECT date(MAX(b.fetched_at)) FROM billing_snapshots b"
    "          WHERE b.provider_id = ?1 AND b.fetched_at >= datetime('now', ?2) AND b.fetched_at < d.day)"
    "  FROM days d WHERE d.day IS NOT NULL"
    ") "
    "SELECT d.day, (SELECT cost_usd FROM billing_snapshots WHERE id = ("
    "  SELECT b.id FROM billing_snapshots b"
    "  WHERE b.provider_id = ?1 AND b.fetched_at >= d.day AND b.fetched_at < date(d.day, '+1 day')"
    "  ORDER BY b.fetched_at DESC, b.id DESC LIMIT 1"
    ")) FROM days d WHERE d.day IS NOT NULL ORDER BY d.day ASC";

// One point per day within the last `days` days (measured from now): the cost of
// that day's last snapshot, oldest day first.
DbResult<std::vector<HistoryPoint>> daily_cost_history(const DbPool& pool, std::string_view provider_id,
                                                       uint32_t days);

// Replaces the provider's quota rows in one transaction; on any failure the old
// rows stay. Each row keeps its own `provider_id`. The rows carry `fetched_at`
// (SQLite's "YYYY-MM-DD HH:MM:SS") when given, else the current time.
DbResult<void> replace_quota_snapshots(const DbPool& pool, std::string_view provider_id,
                                       const std::vector<QuotaSnapshot>& quotas,
                                       const std::optional<std::string>& fetched_at = std::nullopt);

// The provider's quota rows as the last replacement wrote them (in its order) and
// their newest `fetched_at` (nothing when there are none).
struct StoredQuotas {
    std::vector<QuotaSnapshot> rows;
    std::optional<std::string> fetched_at;
};
DbResult<StoredQuotas> current_quota_snapshots(const DbPool& pool, std::string_view provider_id);

// Every row sharing the newest `fetched_at` of its `quota_type`, by `quota_type`.
DbResult<std::vector<QuotaSnapshot>> latest_quota_snapshots(const DbPool& pool, std::string_view provider_id);

// The value, or nothing (no row or any error).
std::optional<std::string> read_setting(const DbPool& pool, std::string_view key);
DbResult<void> write_setting(const DbPool& pool, std::string_view key, std::string_view value);

// `usage_lookback_days` clamped to 1..365; 30 when missing, unreadable or unparsable.
uint32_t read_usage_lookback_days(const DbPool& pool);
// The rule behind it: ASCII digits with at most one leading "+", at most 2^32-1.
std::optional<uint32_t> parse_u32_setting(std::string_view text);

DbResult<void> insert_alert_event(const DbPool& pool, int64_t rule_id, std::optional<std::string_view> provider_id,
                                  std::string_view message);
// The same on a connection the caller holds (inside its transaction).
DbResult<void> insert_alert_event(Connection& conn, int64_t rule_id, std::optional<std::string_view> provider_id,
                                  std::string_view message);
// Events of the rule fired within the last `minutes`, dismissed or not.
DbResult<int64_t> count_recent_alert_events(const DbPool& pool, int64_t rule_id, uint32_t minutes);
DbResult<int64_t> count_recent_alert_events(Connection& conn, int64_t rule_id, uint32_t minutes);
DbResult<void> clear_alert_events(const DbPool& pool, int64_t rule_id);

}  // namespace ledgerlark::db
