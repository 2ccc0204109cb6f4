#include "providers/deepseek_reply.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/log.hpp"

namespace ledgerlark::providers {
namespace {

using Rows = std::vector<std::pair<std::string, double>>;

Rows names_and_values(const std::vector<QuotaSnapshot>& rows) {
    Rows out;
    for (const auto& r : rows) {
        EXPECT_EQ(r.provider_id, "deepseek");
        EXPECT_FALSE(r.limit_val.has_value());
        EXPECT_FALSE(r.resets_at.has_value());
        out.emplace_back(r.quota_type, r.used.value_or(-12345));
    }
    return out;
}

std::string entry(const std::string& cur, const std::string& total, const std::string& granted,
                  const std::string& topped) {
    return R"({"currency":")" + cur + R"(","total_balance":)" + total + R"(,"granted_balance":)" + granted +
           R"(,"topped_up_balance":)" + topped + "}";
}

TEST(DeepSeekReply, RowsInReplyOrder) {
    struct Case {
        std::string name, body;
        Rows rows;
    };
    const std::vector<Case> cases = {
        {"one CNY entry",
         R"({"is_available":true,"balance_infos":[)" + entry("CNY", R"("110.00")", R"("10.00")", R"("100.00")") + "]}",
         {{"deepseek_is_available", 1}, {"deepseek_balance_cny", 110}, {"deepseek_granted_cny", 10},
          {"deepseek_topped_up_cny", 100}}},
        {"CNY then USD, extra members ignored",
         R"({"is_available":true,"extra":1,"balance_infos":[)" + entry("CNY", R"("1")", R"("2")", R"("3")") + "," +
             entry("USD", R"("4.5")", R"("-0.5")", R"("5e1")") + "]}",
         {{"deepseek_is_available", 1}, {"deepseek_balance_cny", 1}, {"deepseek_granted_cny", 2},
          {"deepseek_topped_up_cny", 3}, {"deepseek_balance_usd", 4.5}, {"deepseek_granted_usd", -0.5},
          {"deepseek_topped_up_usd", 50}}},
        {"no availability member",
         R"({"balance_infos":[)" + entry("CNY", R"("7")", R"("0")", R"("7")") + "]}",
         {{"deepseek_balance_cny", 7}, {"deepseek_granted_cny", 0}, {"deepseek_topped_up_cny", 7}}},
        {"null availability counts as absent", R"({"is_available":null,"balance_infos":[]})", {}},
        {"empty list, unavailable", R"({"is_available":false,"balance_infos":[]})", {{"deepseek_is_available", 0}}},
        {"unreadable amounts leave out only their rows",
         R"({"balance_infos":[)" + entry("CNY", R"("n/a")", R"(" 5")", R"("1.5")") + "]}",
         {{"deepseek_topped_up_cny", 1.5}}},
        {"only three upper-case letters name a row",
         R"({"balance_infos":[)" + entry("ÉUR", R"("1")", R"("1")", R"("1")") + "," +
             entry("usd", R"("2")", R"("2")", R"("2")") + "," + entry("CNY_X", R"("3")", R"("3")", R"("3")") + "," +
             entry("", R"("4")", R"("4")", R"("4")") + "," + entry("EUR", R"("50.00")", R"("0")", R"("50")") + "]}",
         {{"deepseek_balance_eur", 50}, {"deepseek_granted_eur", 0}, {"deepseek_topped_up_eur", 50}}},
    };
    for (const auto& c : cases) {
        auto rows = deepseek_balance_rows(c.body);
        ASSERT_TRUE(rows.has_value()) << c.name << ": " << provider_error_message(rows.error());
        EXPECT_EQ(names_and_values(*rows), c.rows) << c.name;
    }
}

TEST(DeepSeekReply, AnOddCurrencyIsLeftOutWithADebugLine) {
    auto capture = log::install_capture();
    auto rows = deepseek_balance_rows(R"({"balance_infos":[)" + entry("Yuan", R"("1")", R"("1")", R"("1")") + "]}");
    ASSERT_TRUE(rows.has_value());
    EXPECT_TRUE(rows->empty());
    EXPECT_NE(capture.text().find("DEBUG ledgerlark_lib::providers::deepseek: DeepSeek balance entry left out"),
              std::string::npos)
        << capture.text();
    // The reply's own text stays out of the log.
    EXPECT_EQ(capture.text().find("Yuan"), std::string::npos);
}

TEST(DeepSeekReply, UnreadableRepliesAreParseFailures) {
    struct Case {
        std::string name, body, text_contains;
    };
    const std::vector<Case> cases = {
        {"amount as a JSON number", R"({"balance_infos":[)" + entry("CNY", "110", R"("1")", R"("1")") + "]}",
         "total_balance"},
        {"no balance_infos", R"({"is_available":true})", "missing field `balance_infos`"},
        {"entry without currency", R"({"balance_infos":[{"total_balance":"1","granted_balance":"1","topped_up_balance":"1"}]})",
         "missing field `currency`"},
        {"availability as text", R"({"is_available":"yes","balance_infos":[]})", "is_available"},
        {"balance_infos not a list", R"({"balance_infos":{}})", "balance_infos"},
        {"entry not an object", R"({"balance_infos":[1]})", "BalanceInfo"},
        {"not JSON", "<html>", ""},
        {"a JSON list", "[]", ""},
    };
    for (const auto& c : cases) {
        auto rows = deepseek_balance_rows(c.body);
        ASSERT_FALSE(rows.has_value()) << c.name;
        EXPECT_EQ(rows.error().kind, ProviderError::Kind::Parse) << c.name;
        EXPECT_NE(rows.error().text.find(c.text_contains), std::string::npos) << c.name << ": " << rows.error().text;
    }
}

TEST(DeepSeekReply, DecimalTextSyntax) {
    const std::vector<std::pair<std::string, double>> numbers = {
        {"110.00", 110}, {"-3", -3}, {"+2.5", 2.5}, {"5.", 5}, {".5", 0.5}, {"1e3", 1000}, {"1E-2", 0.01},
        {"0", 0},        {"1e400", INFINITY}, {"-inf", -INFINITY}, {"Infinity", INFINITY}, {"INF", INFINITY},
    };
    for (const auto& [text, value] : numbers) {
        auto v = read_decimal_text(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(*v, value) << text;
    }
    auto nan = read_decimal_text("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));

    for (std::string text : {"", " 5", "5 ", "n/a", ".", "e5", "1e", "1e+", "0x10", "1,5", "--1", "nan(1)", "infx", "+"})
        EXPECT_FALSE(read_decimal_text(text).has_value()) << '"' << text << '"';
}

}  // namespace
}  // namespace ledgerlark::providers
