/*
 * Tests the custom subscription commands on a fresh database, which holds ten templates, none of
 * them enabled. get_custom_subscriptions lists them by category and then name in byte order, and
 * add_custom_subscription returns the id of each new row. The update, toggle and delete commands
 * each change one row chosen by id and treat an unknown id as success.
 */
#include "commands/subscriptions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/db_helpers.hpp"

namespace ledgerlark::commands {
namespace {
using test::count;

class SubscriptionCommands : public ::testing::Test {
protected:
    // Every test starts from the ten templates.
    SubscriptionCommands() : pool_(test::fresh(dir_.path())) {}
    test::TempDir dir_;
    db::DbPool pool_;
};

TEST_F(SubscriptionCommands, TemplatesAreListedByCategoryThenName) {
    auto list = get_custom_subscriptions(pool_);
    ASSERT_TRUE(list.has_value()) << list.error();
    std::vector<std::string> names;
    for (const auto& s : *list) {
        names.push_back(s.name);
        EXPECT_FALSE(s.enabled) << s.name;
    }
    // Categories sort first and names within each category, so the list is not in id order.
    EXPECT_EQ(names, (std::vector<std::string>{"Supabase Pro", "Vercel Pro", "GitHub Copilot", "GitHub Teams", "Figma",
                                               "Linear", "Loom", "Notion", "Slack Pro", "Zapier Starter"}));
    // The first listed template has id 7; to_json writes the fields in this fixed order.
    EXPECT_EQ(to_json(list->front()).dump(),
              R"({"id":7,"name":"Supabase Pro","category":"Cloud","cost_monthly":25.0,"currency":"USD",)"
              R"("billing_url":"https://supabase.com/dashboard/billing","renewal_day":1,"enabled":false})");
}

TEST_F(SubscriptionCommands, AddStoresTextsUnchangedAndEnabled) {
    // Names are stored as sent, spaces included, and an empty billing URL is accepted.
    auto id = add_custom_subscription(pool_, {"  Render  ", "Cloud", 12.5, ""});
    ASSERT_TRUE(id.has_value()) << id.error();
    // New ids follow the ten templates, starting at 11.
    EXPECT_EQ(*id, 11);
    // An empty name and a negative cost are both accepted.
    EXPECT_EQ(add_custom_subscription(pool_, {"", "SaaS", -4, "x"}), 12);
    EXPECT_EQ(add_custom_subscription(pool_, {"free", "SaaS", 0, ""}), 13);

    auto list = get_custom_subscriptions(pool_);
    auto added = std::find_if(list->begin(), list->end(), [](const auto& s) { return s.id == 11; });
    ASSERT_NE(added, list->end());
    // The added row gets currency USD, renewal day 1 and is enabled.
    EXPECT_EQ(*added, (CustomSubscription{11, "  Render  ", "Cloud", 12.5, "USD", "", 1, true}));
    // The negative cost is stored as given, not clamped.
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM custom_subscriptions WHERE id = 12 AND cost_monthly = -4.0"), 1);
    // Byte order: the empty name and upper case sort first.
    EXPECT_EQ(list->front().id, 11);  // "  Render  " in Cloud before "Supabase Pro"
    auto saas = std::find_if(list->begin(), list->end(), [](const auto& s) { return s.category == "SaaS"; });
    // Within its category the empty name sorts before every other.
    EXPECT_EQ(saas->id, 12);
}

TEST_F(SubscriptionCommands, UpdateToggleDeleteChangeOneColumnOrRow) {
    ASSERT_TRUE(update_subscription_cost(pool_, 1, 19).has_value());
    ASSERT_TRUE(toggle_custom_subscription(pool_, 1, true).has_value());
    // Only the cost and enabled columns change; the name stays as the template had it.
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM custom_subscriptions WHERE id = 1 AND cost_monthly = 19.0 "
                           "AND enabled = 1 AND name = 'GitHub Copilot'"),
              1);
    ASSERT_TRUE(toggle_custom_subscription(pool_, 1, false).has_value());
    // count returns the first column's value, here the enabled flag itself, 0 after switching it
    // off.
    EXPECT_EQ(count(pool_, "SELECT enabled FROM custom_subscriptions WHERE id = 1"), 0);
    ASSERT_TRUE(delete_custom_subscription(pool_, 2).has_value());
    // Ten templates minus the deleted one leave nine.
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM custom_subscriptions"), 9);

    // Unknown ids change nothing and are no error.
    EXPECT_TRUE(update_subscription_cost(pool_, 404, 1).has_value());
    EXPECT_TRUE(toggle_custom_subscription(pool_, 404, true).has_value());
    EXPECT_TRUE(delete_custom_subscription(pool_, 404).has_value());
    EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM custom_subscriptions"), 9);
}

}  // namespace
}  // namespace ledgerlark::commands
