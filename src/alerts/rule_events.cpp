#include "alerts/rule_events.hpp"

namespace ledgerlark::alerts {
namespace {

constexpr std::string_view kAllCountSql = "SELECT COUNT(*) FROM alert_events WHERE rule_id = ?";
constexpr std::string_view kOpenCountSql =
    "SELECT COUNT(*) FROM alert_events WHERE rule_id = ? AND cleared_at IS NULL";
constexpr std::string_view kClearSql =
    "UPDATE alert_events SET cleared_at = datetime('now') WHERE rule_id = ? AND cleared_at IS NULL";
constexpr std::string_view kClearEarlierMonthsSql =
    "UPDATE alert_events SET cleared_at = datetime('now') WHERE rule_id = ? AND cleared_at IS NULL "
    "AND fired_at < strftime('%Y-%m-01 00:00:00', 'now')";
// The rule's newest alert: its id, whether it was fired this UTC month and
// whether it was cleared within the last 24 h.
constexpr std::string_view kNewestSql =
    "SELECT id, fired_at >= strftime('%Y-%m-01 00:00:00', 'now'), "
    "IFNULL(cleared_at >= datetime('now', '-24 hours'), 0) FROM alert_events WHERE rule_id = ? "
    "ORDER BY id DESC LIMIT 1";
constexpr std::string_view kReopenSql = "UPDATE alert_events SET cleared_at = NULL WHERE id = ?";

struct Newest {
    int64_t id = 0;
    bool this_month = false;
    bool cleared_within_day = false;
};

db::DbResult<int64_t> count(db::Connection& conn, std::string_view sql, int64_t rule_id) {
    auto n = conn.fetch_optional(sql, [](const db::Statement& s) { return s.integer(0); }, rule_id);
    if (!n) return std::unexpected(n.error());
    return n->value_or(0);
}

db::DbResult<std::optional<Newest>> newest(db::Connection& conn, int64_t rule_id) {
    return conn.fetch_optional(
        kNewestSql, [](const db::Statement& s) { return Newest{s.integer(0), s.integer(1) != 0, s.integer(2) != 0}; },
        rule_id);
}

// No open alert; an alert that `still_current` finds part of the present episode
// is opened again instead of a new one being fired.
db::DbResult<bool> none_open_unless(db::Connection& conn, int64_t rule_id, bool (*still_current)(const Newest&)) {
    auto open = count(conn, kOpenCountSql, rule_id);
    if (!open) return std::unexpected(open.error());
    if (*open > 0) return false;
    auto last = newest(conn, rule_id);
    if (!last) return std::unexpected(last.error());
    if (!*last || !still_current(**last)) return true;
    if (auto reopened = conn.execute(kReopenSql, (*last)->id); !reopened) return std::unexpected(reopened.error());
    return false;
}

}  // namespace

db::DbResult<bool> may_fire(db::Connection& conn, const AlertRuleRow& rule) {
    if (rule.rule_type == kRuleBalanceBelow)
        return none_open_unless(conn, rule.id, [](const Newest&) { return false; });
    if (rule.rule_type == kRuleSpike24h)
        return none_open_unless(conn, rule.id, [](const Newest& n) { return n.cleared_within_day; });
    if (rule.rule_type == kRuleMonthlyOverage) {
        if (auto cleared = conn.execute(kClearEarlierMonthsSql, rule.id); !cleared)
            return std::unexpected(cleared.error());
        return none_open_unless(conn, rule.id, [](const Newest& n) { return n.this_month; });
    }
    auto any = count(conn, kAllCountSql, rule.id);
    if (!any) return std::unexpected(any.error());
    return *any == 0;
}

db::DbResult<void> clear_alerts(const db::DbPool& pool, const AlertRuleRow& rule) {
    const bool rearms = rule.rule_type == kRuleBalanceBelow || rule.rule_type == kRuleSpike24h ||
                        rule.rule_type == kRuleMonthlyOverage;
    if (!rearms) return {};
    return pool.execute(kClearSql, rule.id);
}

}  // namespace ledgerlark::alerts
