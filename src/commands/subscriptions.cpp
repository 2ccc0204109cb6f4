#include "commands/subscriptions.hpp"

#include <nlohmann/json.hpp>

#include "providers/records.hpp"

namespace ledgerlark::commands {
namespace {

constexpr std::string_view kListSql =
    "SELECT id, name, category, cost_monthly, currency, billing_url, renewal_day, enabled "
    "FROM custom_subscriptions ORDER BY category, name";
constexpr std::string_view kInsertSql =
    "INSERT INTO custom_subscriptions (name, category, cost_monthly, billing_url, enabled) VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view kUpdateCostSql = "UPDATE custom_subscriptions SET cost_monthly = ? WHERE id = ?";
constexpr std::string_view kToggleSql = "UPDATE custom_subscriptions SET enabled = ? WHERE id = ?";
constexpr std::string_view kDeleteSql = "DELETE FROM custom_subscriptions WHERE id = ?";

std::expected<void, std::string> or_message(db::DbResult<void> r) {
    if (!r) return std::unexpected(std::move(r.error().message));
    return {};
}

}  // namespace

nlohmann::ordered_json to_json(const CustomSubscription& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["category"] = s.category;
    j["cost_monthly"] = providers::finite_or_null(s.cost_monthly);
    j["currency"] = s.currency;
    j["billing_url"] = s.billing_url;
    j["renewal_day"] = s.renewal_day;
    j["enabled"] = s.enabled;
    return j;
}

std::expected<std::vector<CustomSubscription>, std::string> get_custom_subscriptions(const db::DbPool& pool) {
    auto rows = pool.fetch_all(kListSql, [](const db::Statement& s) {
        return CustomSubscription{s.integer(0), s.text(1), s.text(2),    s.real(3),
                                  s.text(4),    s.text(5), s.integer(6), s.integer(7) != 0};
    });
    if (!rows) return std::unexpected(std::move(rows.error().message));
    return std::move(*rows);
}

std::expected<int64_t, std::string> add_custom_subscription(const db::DbPool& pool, const NewSubscription& add) {
    // The new id is read on the connection that inserted it.
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error().message);
    auto r = (*conn)->execute(kInsertSql, add.name, add.category, add.cost_monthly, add.billing_url, int64_t{1});
    if (!r) return std::unexpected(r.error().message);
    return (*conn)->last_insert_rowid();
}

std::expected<void, std::string> update_subscription_cost(const db::DbPool& pool, int64_t id, double cost_monthly) {
    return or_message(pool.execute(kUpdateCostSql, cost_monthly, id));
}

std::expected<void, std::string> toggle_custom_subscription(const db::DbPool& pool, int64_t id, bool enabled) {
    return or_message(pool.execute(kToggleSql, enabled, id));
}

std::expected<void, std::string> delete_custom_subscription(const db::DbPool& pool, int64_t id) {
    return or_message(pool.execute(kDeleteSql, id));
}

}  // namespace ledgerlark::commands
