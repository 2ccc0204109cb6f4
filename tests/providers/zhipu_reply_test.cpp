#include "providers/zhipu_reply.hpp"

#include <gtest/gtest.h>

namespace ledgerlark::providers {
namespace {

using Rows = std::vector<std::pair<std::string, double>>;

std::string ok_report(const std::string& data) { return R"({"success":true,"code":200,"msg":"ok","data":)" + data + "}"; }

TEST(ZhipuReply, RowsFromTheFigures) {
    struct Case {
        std::string name, data;
        Rows rows;
    };
    const std::vector<Case> cases = {
        {"available preferred over balance", R"({"balance":50,"availableBalance":45.5})",
         {{"zhipu_is_available", 1}, {"zhipu_balance_cny", 45.5}}},
        {"balance alone", R"({"balance":12})", {{"zhipu_is_available", 1}, {"zhipu_balance_cny", 12}}},
        {"empty data", "{}", {{"zhipu_is_available", 0}}},
        {"available 0 wins over balance 30", R"({"availableBalance":0,"balance":30})",
         {{"zhipu_is_available", 0}, {"zhipu_balance_cny", 0}}},
        {"null available falls back to balance", R"({"availableBalance":null,"balance":3})",
         {{"zhipu_is_available", 1}, {"zhipu_balance_cny", 3}}},
        {"zero extras give no rows", R"({"balance":1,"giveAmount":0,"rechargeAmount":0,"frozenBalance":0})",
         {{"zhipu_is_available", 1}, {"zhipu_balance_cny", 1}}},
        {"all rows in order", R"({"frozenBalance":2,"rechargeAmount":3,"giveAmount":5,"balance":-1})",
         {{"zhipu_is_available", 0}, {"zhipu_balance_cny", -1}, {"zhipu_give_cny", 5}, {"zhipu_recharge_cny", 3},
          {"zhipu_frozen_cny", 2}}},
    };
    for (const auto& c : cases) {
        auto data = zhipu_read_account_report(ok_report(c.data));
        ASSERT_TRUE(data.has_value()) << c.name << ": " << provider_error_message(data.error());
        Rows got;
        for (const auto& r : zhipu_quota_rows(*data)) {
            EXPECT_EQ(r.provider_id, "zhipu");
            EXPECT_FALSE(r.limit_val || r.resets_at);
            got.emplace_back(r.quota_type, *r.used);
        }
        EXPECT_EQ(got, c.rows) << c.name;
    }
}

TEST(ZhipuReply, BillingTakesTodayThenTotalThenZero) {
    using namespace std::chrono;
    auto now = sys_days{2025y / 6 / 17} + 9h;
    const std::vector<std::pair<std::string, double>> cases = {
        {R"({"todaySpendAmount":1.2,"totalSpendAmount":300})", 1.2},
        {R"({"totalSpendAmount":300})", 300},
        {R"({"todaySpendAmount":0,"totalSpendAmount":300})", 0},
        {"{}", 0},
    };
    for (const auto& [data, cost] : cases) {
        auto report = zhipu_read_account_report(ok_report(data));
        ASSERT_TRUE(report.has_value()) << data;
        EXPECT_EQ(zhipu_billing_snapshot(*report, now),
                  (BillingSnapshot{"zhipu", "2025-06-01", "2025-06-17", cost, "CNY", std::nullopt}))
            << data;
    }
}

TEST(ZhipuReply, ReportFailures) {
    struct Case {
        std::string body;
        ProviderError error;  // text "" means: the reader's own text, only the kind is checked
    };
    const std::vector<Case> cases = {
        {R"({"code":1001,"msg":"token expired","success":false})", ProviderError::unauthorized("token expired")},
        {R"({"code":1000})", ProviderError::unauthorized("Invalid Zhipu API key")},
        {R"({"code":1000,"success":true,"data":{}})", ProviderError::unauthorized("Invalid Zhipu API key")},
        {R"({"success":true,"code":200})", ProviderError::parse("Missing account report data")},
        {R"({"success":true,"code":200,"data":null})", ProviderError::parse("Missing account report data")},
        {R"({"success":false,"code":200,"msg":"busy","data":{}})", ProviderError::parse("busy")},
        {R"({"success":true,"msg":"no code","data":{}})", ProviderError::parse("no code")},
        {R"({"success":true,"code":500,"data":{}})", ProviderError::parse("Zhipu account report failed")},
        {R"({"code":200,"data":{}})", ProviderError::parse("Zhipu account report failed")},
        {R"({"success":null,"code":200,"msg":null,"data":{}})", ProviderError::parse("Zhipu account report failed")},
        {R"({"success":true,"code":200.0,"data":{}})", ProviderError::parse("")},
        {R"({"success":true,"code":"200","data":{}})", ProviderError::parse("")},
        {R"({"success":true,"code":4294967496,"data":{}})", ProviderError::parse("")},
        {R"({"success":"true","code":200,"data":{}})", ProviderError::parse("")},
        {R"({"success":true,"code":200,"msg":5,"data":{}})", ProviderError::parse("")},
        {R"({"success":true,"code":200,"data":[]})", ProviderError::parse("")},
        {R"({"success":true,"code":200,"data":{"balance":"12"}})", ProviderError::parse("")},
        {"oops", ProviderError::parse("")},
    };
    for (const auto& c : cases) {
        auto r = zhipu_read_account_report(c.body);
        ASSERT_FALSE(r.has_value()) << c.body;
        EXPECT_EQ(r.error().kind, c.error.kind) << c.body;
        if (!c.error.text.empty()) EXPECT_EQ(r.error().text, c.error.text) << c.body;
        else EXPECT_FALSE(r.error().text.empty()) << c.body;
    }
}

}  // namespace
}  // namespace ledgerlark::providers
