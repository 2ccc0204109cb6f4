/*
 * Tests the debug report, which lists for each provider whether a key was found, a masked form of
 * it, and the state of each environment variable its search reads. The Fixture builds an app
 * handle over a temporary home directory and an environment map, and reaches the report through
 * the command table, as a caller of the command interface would. line_of picks one provider's
 * record out of that report by id. Other tests call debug_report_table and debug_detect_all
 * directly, the latter with a search function of the test's own that is handed to the runtime's
 * spawn_blocking. Together they pin the provider order, the variable lists, the masking, and that
 * one failing search leaves the rest of the report in place.
 */
#include "commands/debug.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "commands/debug_commands.hpp"
#include "platform/core/log.hpp"
#include "platform/events/recording_sink.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::commands {
namespace {

using Value = CommandResult::value_type;

// Used only to check the masking and that the full key never shows up in the report or the log.
// The masked form keeps the first six characters, an ellipsis and the last four.
const std::string kKimiKey = "sk-kimi-0123456789abcdefghijklmnopqrstuv";

// Each test builds its own fixture, so HOME, the environment map and the temporary directory are
// never shared between tests.
struct Fixture {
    test::TempDir home;
    // Variables a test sets go into this map, which the app handle and debug_detect_all are given
    // in place of the process environment.
    std::shared_ptr<platform::MapEnvironment> env = std::make_shared<platform::MapEnvironment>();
    std::shared_ptr<platform::runtime::Runtime> runtime = std::make_shared<platform::runtime::Runtime>();
    // The app handle gets recording sinks, a manual clock and the temporary directory as its home.
    state::AppHandle app{std::make_shared<platform::events::RecordingSink>(),
                         std::make_shared<platform::notify::RecordingNotifier>(), runtime, env,
                         std::make_shared<platform::ManualClock>(), home.path()};

    // HOME points at the temporary directory, so a shell file written there (a later test writes
    // .zshrc) is the one the search can see.
    Fixture() { env->set("HOME", home.path().string()); }

    // The report through the command entry, as a caller of the command interface sees it.
    Value report() {
        // The table must hold exactly one command, and that one is run.
        auto table = debug_commands();
        EXPECT_EQ(table.size(), 1u);
        // A default nlohmann::json is null: the report command is sent no arguments.
        const nlohmann::json payload;
        auto r = run_command(table[0], payload, nullptr, app);
        EXPECT_TRUE(r.has_value());
        // On failure an empty array is returned, so the test goes on with failed expectations
        // instead of dereferencing an empty result.
        return r ? *r : Value::array();
    }
};

// Linear search on provider_id; a miss records a test failure and returns a null value.
Value line_of(const Value& report, std::string_view id) {
    for (const auto& line : report)
        if (line["provider_id"] == id) return line;
    ADD_FAILURE() << "no line " << id;
    return {};
}

TEST(DebugDetectAll, NothingAnywhere) {
    Fixture f;
    auto report = f.report();
    // Ten records come back even when nothing is found anywhere.
    ASSERT_EQ(report.size(), 10u);
    std::vector<std::string> order;
    for (const auto& line : report) {
        order.push_back(line["provider_id"]);
        EXPECT_EQ(line["found"], false);
        EXPECT_TRUE(line["masked_key"].is_null());
        EXPECT_TRUE(line["error"].is_null());
        // Each pair is [variable name, status], the status being "SET" or "NOT_SET".
        for (const auto& pair : line["env_vars"]) EXPECT_EQ(pair[1], "NOT_SET");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"anthropic", "openai", "openrouter", "deepseek", "kimi", "zhipu",
                                               "opencode", "cursor", "claude_code", "codex"}));
    // Two providers read no environment variables at all, so their lists are empty arrays.
    EXPECT_TRUE(line_of(report, "cursor")["env_vars"].empty());
    EXPECT_TRUE(line_of(report, "claude_code")["env_vars"].empty());
    // One provider's list also holds other providers' key and base URL variables, in this exact
    // order.
    EXPECT_EQ(line_of(report, "openrouter")["env_vars"],
              Value::parse(R"([["OPENROUTER_API_KEY","NOT_SET"],["OPENAI_API_KEY","NOT_SET"],)"
                                    R"(["ANTHROPIC_API_KEY","NOT_SET"],["OPENAI_BASE_URL","NOT_SET"],)"
                                    R"(["ANTHROPIC_BASE_URL","NOT_SET"]])"));
}

// Compared as a whole, so order matters both across providers and within each variable list.
TEST(DebugDetectAll, EachProviderListsTheVariablesItsSearchReads) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"anthropic", {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL"}},
        {"openai", {"OPENAI_API_KEY", "OPENAI_BASE_URL"}},
        {"openrouter", {"OPENROUTER_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_BASE_URL",
                        "ANTHROPIC_BASE_URL"}},
        {"deepseek", {"DEEPSEEK_API_KEY", "OPENAI_BASE_URL"}},
        {"kimi", {"MOONSHOT_API_KEY", "KIMI_API_KEY", "OPENAI_BASE_URL", "ANTHROPIC_BASE_URL"}},
        {"zhipu", {"ZHIPUAI_API_KEY", "OPENAI_BASE_URL", "ANTHROPIC_BASE_URL"}},
        {"opencode", {"OPENCODE_API_KEY", "OPENAI_BASE_URL"}},
        {"cursor", {}},
        {"claude_code", {}},
        {"codex", {"OPENAI_API_KEY", "CODEX_HOME"}},
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> table;
    // The entry's variables are copied into strings so the table can be compared with the expected
    // vector.
    for (const auto& entry : debug_report_table())
        table.emplace_back(entry.provider_id,
                           std::vector<std::string>(entry.variables.begin(), entry.variables.end()));
    EXPECT_EQ(table, expected);
}

// The key is placed only in a shell file, never in the environment, so its variable reads NOT_SET
// while the provider is still found.
TEST(DebugDetectAll, StatusesComeFromTheEnvironmentOnlyAndFindsAreMasked) {
    Fixture f;
    std::ofstream(f.home.path() / ".zshrc") << "export MOONSHOT_API_KEY=" << kKimiKey << "\n";
    // A value that is set but not shaped like a key: its status is SET, yet no provider is found
    // from it.
    f.env->set("OPENAI_API_KEY", "placeholder");
    // A variable set to an empty string counts as NOT_SET.
    f.env->set("DEEPSEEK_API_KEY", "");
    // Bytes that are not valid UTF-8 also count as NOT_SET.
    f.env->set("ZHIPUAI_API_KEY", "\xff\xfe");
    // The log is captured so the leak check below also covers log lines.
    auto capture = log::install_capture();
    auto report = f.report();

    auto kimi = line_of(report, "kimi");
    EXPECT_EQ(kimi["env_vars"][0], Value::parse(R"(["MOONSHOT_API_KEY","NOT_SET"])"));
    EXPECT_EQ(kimi["found"], true);
    // Masking the 40-character key: "sk-kim" (first six), "…", then "stuv" (last four).
    EXPECT_EQ(kimi["masked_key"], "sk-kim…stuv");

    // The same variable sits in three providers' lists, and each of them must report it as SET.
    for (const char* id : {"openai", "openrouter", "codex"}) {
        bool seen = false;
        const auto line = line_of(report, id);
        for (const auto& pair : line["env_vars"])
            if (pair[0] == "OPENAI_API_KEY") seen = pair[1] == "SET";
        EXPECT_TRUE(seen) << id;
    }
    EXPECT_EQ(line_of(report, "openai")["found"], false);  // not of the OpenAI key form
    EXPECT_EQ(line_of(report, "deepseek")["env_vars"][0][1], "NOT_SET");  // empty
    EXPECT_EQ(line_of(report, "zhipu")["env_vars"][0][1], "NOT_SET");     // not UTF-8

    // Neither the full key nor the placeholder value may appear anywhere in the report's JSON or
    // in the captured log.
    const auto all = report.dump() + capture.text();
    EXPECT_EQ(all.find(kKimiKey), std::string::npos);
    EXPECT_EQ(all.find("placeholder"), std::string::npos);
}

TEST(DebugDetectAll, FailedSearchIsNotFoundAndTheReportGoesOn) {
    Fixture f;
    platform::runtime::Runtime& rt = *f.runtime;
    // The search function maps a provider id to a blocking task yielding an optional key.
    auto report = debug_detect_all(*f.env, [&rt](std::string id) {
        return rt.spawn_blocking([id]() -> std::optional<std::string> {
            // An exception from one search must not end the report: that provider is simply not
            // found.
            if (id == "openai") throw std::runtime_error("boom");
            if (id == "codex") return std::string("sk-codex-key-0123456789");
            return std::nullopt;
        });
    });
    ASSERT_EQ(report.size(), 10u);
    // Index 1 is the second provider in the fixed order, the one whose search throws.
    EXPECT_FALSE(report[1].found);
    EXPECT_EQ(report[1].masked_key, std::nullopt);
    // Index 9 is the last provider; its environment variables still read NOT_SET, so found comes
    // from the search alone.
    EXPECT_TRUE(report[9].found);
    EXPECT_EQ(report[9].masked_key, "sk-cod…6789");

    // The JSON form keeps the record's key order.
    EXPECT_EQ(providers::Json(report[9]).dump(),
              R"({"provider_id":"codex","found":true,"masked_key":"sk-cod…6789",)"
              R"("env_vars":[["OPENAI_API_KEY","NOT_SET"],["CODEX_HOME","NOT_SET"]],"error":null})");
}

}  // namespace
}  // namespace ledgerlark::commands
