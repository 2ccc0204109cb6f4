#include "commands/subscriptions_commands.hpp"

#include "commands/command_reader.hpp"
#include "commands/subscriptions.hpp"

namespace ledgerlark::commands {

namespace {
constexpr std::string_view kList = "get_custom_subscriptions";
constexpr std::string_view kAdd = "add_custom_subscription";
constexpr std::string_view kUpdateCost = "update_subscription_cost";
constexpr std::string_view kToggle = "toggle_custom_subscription";
constexpr std::string_view kDelete = "delete_custom_subscription";
constexpr arg::Integer kId{"id"};
constexpr arg::Number kCostMonthly{"costMonthly"};
}  // namespace

std::vector<CommandSpec> subscription_commands() {
    return {
        command(kList, reads(arg::kState),
                [](const state::AppHandle&, const StatePtr& st) { return get_custom_subscriptions(st->db); }),
        command(kAdd,
                reads(arg::Text{"name"}, arg::Text{"category"}, kCostMonthly, arg::Text{"billingUrl"}, arg::kState),
                [](const state::AppHandle&, std::string name, std::string category, double cost, std::string url,
                   const StatePtr& st) {
                    return add_custom_subscription(st->db,
                                                   {std::move(name), std::move(category), cost, std::move(url)});
                }),
        command(kUpdateCost, reads(kId, kCostMonthly, arg::kState),
                [](const state::AppHandle&, int64_t id, double cost, const StatePtr& st) {
                    return update_subscription_cost(st->db, id, cost);
                }),
        command(kToggle, reads(kId, arg::Boolean{"enabled"}, arg::kState),
                [](const state::AppHandle&, int64_t id, bool enabled, const StatePtr& st) {
                    return toggle_custom_subscription(st->db, id, enabled);
                }),
        command(kDelete, reads(kId, arg::kState),
                [](const state::AppHandle&, int64_t id, const StatePtr& st) {
                    return delete_custom_subscription(st->db, id);
                }),
    };
}

}  // namespace ledgerlark::commands
