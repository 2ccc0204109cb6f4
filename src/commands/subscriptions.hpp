#pragma once
// The fixed-cost subscription commands: list, add, change the cost of, switch on
// or off and delete the monthly costs the user enters by hand; plus the JSON form
// of CustomSubscription.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace ledgerlark::commands {

struct CustomSubscription {
    int64_t id = 0;
    std::string name;
    std::string category;
    double cost_monthly = 0;
    std::string currency;
    std::string billing_url;
    int64_t renewal_day = 1;
    bool enabled = false;
    bool operator==(const CustomSubscription&) const = default;
};

// Keys in field order; a non-finite cost as null.
nlohmann::ordered_json to_json(const CustomSubscription& subscription);

// The arguments of add_custom_subscription, stored unchanged.
struct NewSubscription {
    std::string name;         // `name`
    std::string category;     // `category`
    double cost_monthly = 0;  // `costMonthly`
    std::string billing_url;  // `billingUrl`
};

// Every row, enabled or not, by category then name (byte order).
std::expected<std::vector<CustomSubscription>, std::string> get_custom_subscriptions(const db::DbPool& pool);
// Adds an enabled row; answers its id.
std::expected<int64_t, std::string> add_custom_subscription(const db::DbPool& pool, const NewSubscription& add);
// These answer success whether or not a row matched.
std::expected<void, std::string> update_subscription_cost(const db::DbPool& pool, int64_t id, double cost_monthly);
std::expected<void, std::string> toggle_custom_subscription(const db::DbPool& pool, int64_t id, bool enabled);
std::expected<void, std::string> delete_custom_subscription(const db::DbPool& pool, int64_t id);

}  // namespace ledgerlark::commands
