#include "providers/kimi_reply.hpp"

#include <gtest/gtest.h>

namespace ledgerlark::providers {
namespace {

using platform::MapEnvironment;
using Regions = std::vector<KimiRegion>;
constexpr KimiRegion cn = KimiRegion::cn;
constexpr KimiRegion ai = KimiRegion::ai;

TEST(KimiRegions, FromEnvironment) {
    struct Case {
        std::string name;
        MapEnvironment env;
        Regions regions;
    };
    const std::vector<Case> cases = {
        {"neither set", {}, {cn, ai}},
        {"cn", {{"MOONSHOT_REGION", "cn"}}, {cn}},
        {"CN", {{"MOONSHOT_REGION", "CN"}}, {cn}},
        {"china", {{"MOONSHOT_REGION", "china"}}, {cn}},
        {"ai with spaces", {{"MOONSHOT_REGION", " ai "}}, {ai}},
        {"AI", {{"MOONSHOT_REGION", "AI"}}, {ai}},
        {"intl", {{"MOONSHOT_REGION", "intl"}}, {ai}},
        {"global with tab and ideographic space", {{"MOONSHOT_REGION", "\tglobal\u3000"}}, {ai}},
        {"Ai is not a region", {{"MOONSHOT_REGION", "Ai"}}, {cn, ai}},
        {"CHINA is not a region", {{"MOONSHOT_REGION", "CHINA"}}, {cn, ai}},
        {"empty MOONSHOT_REGION wins", {{"MOONSHOT_REGION", ""}, {"KIMI_API_REGION", "ai"}}, {cn, ai}},
        {"MOONSHOT_REGION wins", {{"MOONSHOT_REGION", "cn"}, {"KIMI_API_REGION", "ai"}}, {cn}},
        {"KIMI_API_REGION when the other is unset", {{"KIMI_API_REGION", "china"}}, {cn}},
        {"invalid text counts as unset", {{"MOONSHOT_REGION", "\xff"}, {"KIMI_API_REGION", "ai"}}, {ai}},
    };
    for (const auto& c : cases) EXPECT_EQ(kimi_regions(c.env), c.regions) << c.name;
}

std::string reply(const std::string& status, const std::string& available, const std::string& voucher = "2",
                  const std::string& cash = "-1.5") {
    return R"({"code":0,"status":)" + status + R"(,"data":{"available_balance":)" + available +
           R"(,"voucher_balance":)" + voucher + R"(,"cash_balance":)" + cash + "}}";
}

TEST(KimiReply, FiveRowsNamedAfterTheAnsweringRegionAndItsCurrency) {
    struct Case {
        std::string name, body;
        KimiRegion region;
        std::vector<std::pair<std::string, double>> rows;
    };
    const std::vector<Case> cases = {
        {"china", reply("true", "12.5"), cn,
         {{"kimi_is_available", 1}, {"kimi_balance_cny", 12.5}, {"kimi_voucher_cny", 2}, {"kimi_cash_cny", -1.5},
          {"kimi_region_cn", 0}}},
        {"international, zero balance", reply("true", "0"), ai,
         {{"kimi_is_available", 0}, {"kimi_balance_usd", 0}, {"kimi_voucher_usd", 2}, {"kimi_cash_usd", -1.5},
          {"kimi_region_ai", 1}}},
        {"one cent is available", reply("true", "0.01", "0", "0.01"), ai,
         {{"kimi_is_available", 1}, {"kimi_balance_usd", 0.01}, {"kimi_voucher_usd", 0}, {"kimi_cash_usd", 0.01},
          {"kimi_region_ai", 1}}},
    };
    for (const auto& c : cases) {
        auto rows = kimi_balance_rows(c.body, c.region);
        ASSERT_TRUE(rows.has_value()) << c.name << ": " << provider_error_message(rows.error());
        std::vector<std::pair<std::string, double>> got;
        for (const auto& r : *rows) {
            EXPECT_EQ(r.provider_id, "kimi");
            EXPECT_FALSE(r.limit_val || r.resets_at);
            got.emplace_back(r.quota_type, *r.used);
        }
        EXPECT_EQ(got, c.rows) << c.name;
    }
}

TEST(KimiReply, UnreadableOrFailedReplies) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {reply("false", "10"), "Kimi API returned status=false"},
        {R"({"data":{"available_balance":1,"voucher_balance":1,"cash_balance":1}})", "missing field `status`"},
        {R"({"status":true})", "missing field `data`"},
        {R"({"status":true,"data":null})", "data"},
        {R"({"status":true,"data":{"available_balance":1,"voucher_balance":1}})", "missing field `cash_balance`"},
        {reply("true", R"("10")"), "available_balance"},
        {reply("1", "10"), "status"},
        // Data is read before the status, so a broken record wins over status=false.
        {R"({"status":false,"data":{}})", "missing field `available_balance`"},
        {"not json", ""},
    };
    for (const auto& [body, text] : cases) {
        auto rows = kimi_balance_rows(body, cn);
        ASSERT_FALSE(rows.has_value()) << body;
        EXPECT_EQ(rows.error().kind, ProviderError::Kind::Parse) << body;
        EXPECT_NE(rows.error().text.find(text), std::string::npos) << body << ": " << rows.error().text;
    }
}

}  // namespace
}  // namespace ledgerlark::providers
