#include <gtest/gtest.h>

#include "platform/json/strict.hpp"

using namespace ledgerlark::json;

TEST(StrictJson, CountsRefuseFractionsNegativesAndTexts) {
    const auto doc = *parse(R"({"a":12,"b":12.5,"c":-1,"d":"7","e":null,"f":18000.0})");
    EXPECT_EQ(*required_u64(doc, "a"), 12u);
    for (const char* key : {"b", "c", "d", "f"}) EXPECT_FALSE(required_u64(doc, key)) << key;
    EXPECT_EQ(required_u64(doc, "b").error(), "invalid type: floating point `12.5`, expected a non-negative integer for `b`");
    EXPECT_EQ(required_u64(doc, "zz").error(), "missing field `zz`");
    EXPECT_FALSE(required_u64(doc, "e"));
    EXPECT_EQ(*optional_u64(doc, "e"), std::nullopt);
    EXPECT_EQ(*optional_u64(doc, "zz"), std::nullopt);
    EXPECT_FALSE(optional_u64(doc, "b"));
    EXPECT_EQ(*required_f64(doc, "b"), 12.5);
    EXPECT_EQ(*required_i64(doc, "c"), -1);
    EXPECT_FALSE(required_f64(doc, "d"));
}

TEST(StrictJson, PresenceAndContainers) {
    const auto doc = *parse(R"({"o":{},"a":[],"n":null})");
    EXPECT_EQ(presence(doc, "o"), Presence::value);
    EXPECT_EQ(presence(doc, "n"), Presence::null);
    EXPECT_EQ(presence(doc, "x"), Presence::absent);
    EXPECT_NE(*required_object(doc, "o"), nullptr);
    EXPECT_FALSE(required_object(doc, "a"));
    EXPECT_EQ(*optional_array(doc, "n"), nullptr);
    EXPECT_FALSE(required_array(doc, "x"));
}

TEST(StrictJson, ParseErrorsNameLineAndColumn) {
    auto r = parse("{\n  \"a\": tru }");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("line 2, column"), std::string::npos) << r.error();
    EXPECT_FALSE(checked_add(UINT64_MAX, 1));
    EXPECT_EQ(*checked_add(2, 3), 5u);
}
