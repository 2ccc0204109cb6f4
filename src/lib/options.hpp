#pragma once
// The command line: --headless, --help and --version, and the texts they print.
#include <string>

namespace ledgerlark::app {

struct Options {
    enum class Action { run, help, version, usage_error };
    Action action = Action::run;
    bool headless = false;
    std::string unknown;  // the first argument not understood (usage_error)
};

// Reads the arguments after the program name. --help and --version win over
// everything after them; an unknown argument is a usage error.
Options parse_options(int argc, const char* const* argv);

// The usage line for standard error (usage errors, exit status 2).
std::string usage_text();
// --help: the options, the environment variables read and the files kept.
std::string help_text();
// --version: "ledgerlark <version>".
std::string version_text();

}  // namespace ledgerlark::app
