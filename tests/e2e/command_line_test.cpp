// The program's own command line and its log, run as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "e2e/app_harness.hpp"
#include "providers/description.hpp"

namespace {

struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and standard error together
};

ProgramRun run_program(const std::string& args) {
    const std::string command = "'" LL_BINARY_DIR "/src/lib/ledgerlark' " + args + " 2>&1 </dev/null";
    ProgramRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> chunk{};
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.output.append(chunk.data(), n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

TEST(CommandLine, HelpVersionAndUnknownArguments) {
    struct Case {
        const char* args;
        int status;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"--help", 0, {"usage: ledgerlark [--headless]", "--version", "LEDGERLARK_LOG", "NO_COLOR",
                       "LEDGERLARK_URL_<KEY>", "XDG_RUNTIME_DIR", "server.json", "data.db", "instance.lock", "autostart",
                       "CLAUDE_CONFIG_DIR", "OPENCODE_DB", "CODEX_HOME", "MOONSHOT_REGION", "KIMI_API_REGION",
                       "GTK_THEME", "PATH", "SIGHUP"}},
        {"--headless --help", 0, {"usage: ledgerlark"}},
        {"--version", 0, {"ledgerlark 0.1.0\n"}},
        {"--nonsense", 2, {"unknown argument '--nonsense'", "usage: ledgerlark"}},
        {"--headless extra", 2, {"unknown argument 'extra'"}},
    };
    for (const auto& c : cases) {
        const ProgramRun run = run_program(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        for (const auto& text : c.shown) EXPECT_NE(run.output.find(text), std::string::npos) << c.args << ": " << text;
        // Nothing starts: no log line.
        EXPECT_EQ(run.output.find(" INFO "), std::string::npos) << c.args;
    }
}

// Every variable the credential search reads is named in --help.
TEST(CommandLine, HelpNamesEveryVariableTheCredentialSearchReads) {
    const ProgramRun run = run_program("--help");
    for (const auto& provider : ledgerlark::providers::provider_descriptions())
        for (const auto& step : provider.search)
            for (const auto variable : step.variables)
                EXPECT_NE(run.output.find(variable), std::string::npos) << provider.id << ": " << variable;
}

TEST(CommandLine, LogWrittenToAFileHasNoColourEvenWithAnEmptyNoColor) {
    ledgerlark::test::FakeService services;
    // An empty NO_COLOR counts as unset; the log goes to a file, not a terminal.
    ledgerlark::test::RunningApp app(services, {{"NO_COLOR", ""}});
    EXPECT_EQ(app.stop(), 0);
    ASSERT_NE(app.log().find("Data directory:"), std::string::npos) << app.log();
    EXPECT_EQ(app.log().find('\x1b'), std::string::npos) << app.log();
}

}  // namespace
