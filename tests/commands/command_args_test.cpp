/*
 * Checks how CommandArgs reads typed values from a command's JSON payload by exact key name. Each
 * accessor returns an expected value. On failure, the error names the key and the command, and it
 * also carries either "missing required key" or the decoder's type message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"

using ledgerlark::commands::CommandArgs;
using nlohmann::json;

// Lookup is exact: provider_id does not satisfy providerId, and unknown extra keys are ignored.
TEST(CommandArgs, KeysAreExactAndRequiredOnesMustBePresent) {
    const json payload = json::parse(R"({"provider_id":"kimi","extra":1})");
    CommandArgs args("has_credential", payload);
    auto r = args.text("providerId");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("providerId"), std::string::npos);
    EXPECT_NE(r.error().find("has_credential"), std::string::npos);
    EXPECT_NE(r.error().find("missing required key"), std::string::npos);

    // Not an object: every key counts as missing.
    const json raw = json::parse(R"("bytes")");
    EXPECT_FALSE(CommandArgs("save_credential", raw).text("providerId"));
}

// integer accepts only JSON integers that fit in i64, so 7.0, 1e3, strings, null and 2^63 fail
// while -2^63 passes. number accepts integers and floats. u32 accepts 0 to 4294967295 but not
// negatives, overflow or 30.0. text and bool accept only their own JSON type. optional_* accept
// null or a missing key but reject a wrong type. value accepts any present value, null included,
// and fails only when the key is missing.
TEST(CommandArgs, TypeTable) {
    struct Case { const char* payload; const char* kind; bool ok; } cases[] = {
        {R"({"k":7})", "integer", true},        {R"({"k":7.0})", "integer", false},
        {R"({"k":"7"})", "integer", false},     {R"({"k":1e3})", "integer", false},
        {R"({"k":null})", "integer", false},    {R"({"k":9223372036854775808})", "integer", false},
        {R"({"k":-9223372036854775808})", "integer", true},
        {R"({"k":10})", "number", true},        {R"({"k":10.5})", "number", true},
        {R"({"k":"7"})", "number", false},      {R"({"k":null})", "number", false},
        {R"({"k":0})", "u32", true},            {R"({"k":4294967295})", "u32", true},
        {R"({"k":-1})", "u32", false},          {R"({"k":4294967296})", "u32", false},
        {R"({"k":30.0})", "u32", false},
        {R"({"k":"a"})", "text", true},         {R"({"k":null})", "text", false},
        {R"({"k":1})", "text", false},
        {R"({"k":true})", "bool", true},        {R"({"k":0})", "bool", false},
        {R"({"k":null})", "optional_text", true}, {R"({})", "optional_text", true},
        {R"({"k":5})", "optional_text", false},
        {R"({"k":null})", "optional_bool", true}, {R"({"k":"yes"})", "optional_bool", false},
        {R"({"k":null})", "value", true},       {R"({})", "value", false},
    };
    for (const auto& c : cases) {
        const json payload = json::parse(c.payload);
        CommandArgs a("cmd", payload);
        const std::string kind = c.kind;
        bool ok = kind == "integer" ? bool(a.integer("k"))
                : kind == "number" ? bool(a.number("k"))
                : kind == "u32" ? bool(a.u32("k"))
                : kind == "text" ? bool(a.text("k"))
                : kind == "bool" ? bool(a.boolean("k"))
                : kind == "optional_text" ? bool(a.optional_text("k"))
                : kind == "optional_bool" ? bool(a.optional_bool("k"))
                : bool(a.value("k"));
        EXPECT_EQ(ok, c.ok) << c.kind << " " << c.payload;
    }
}

TEST(CommandArgs, TypeErrorCarriesDecoderMessage) {
    const json payload = json::parse(R"({"alertId":7.0})");
    auto r = CommandArgs("dismiss_alert", payload).integer("alertId");
    ASSERT_FALSE(r);
    // The message format is "invalid args `key` for command `name`: " followed by the decoder's
    // own text.
    EXPECT_EQ(r.error(), "invalid args `alertId` for command `dismiss_alert`: invalid type: floating point `7.0`, expected i64");
}
