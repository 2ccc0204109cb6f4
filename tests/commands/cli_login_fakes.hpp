#pragma once
// A throw-away HOME and PATH folder for fake `codex` / `claude` programs.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/env.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/process/signals.hpp"
#include "machine/codex_auth_mode.hpp"
#include "support/scratch_programs.hpp"

namespace ledgerlark::commands::test {

struct FakeMachine {
    FakeMachine() {
        platform::process::ignore_sigpipe();
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(home());
        env->set("PATH", bin().string());
        env->set("HOME", home().string());
    }
    std::filesystem::path bin() const { return dir / "bin"; }
    std::filesystem::path home() const { return dir / "home"; }
    // What fake programs record (arguments, standard input) goes here.
    std::filesystem::path record(std::string_view name) const { return dir / name; }

    // A fake program in the PATH folder; $REC names the record folder and
    // $FAKE_HOME the throw-away HOME (the child inherits the real environment).
    void program(std::string_view name, std::string_view body) const {
        ledgerlark::testing::write_script(bin() / name, "REC='" + dir.path().string() + "'\nFAKE_HOME='" +
                                                            home().string() + "'\n" + std::string(body));
    }

    // The Codex CLI's API-key login as a fake auth.json records it.
    std::optional<machine::CodexAuthMode> codex_mode() const {
        const auto text = ledgerlark::testing::read_file(home() / ".codex/auth.json");
        if (text.find("\"apikey\"") != std::string::npos) return machine::CodexAuthMode::apikey_openai;
        if (text.find("\"chatgpt\"") != std::string::npos) return machine::CodexAuthMode::chatgpt;
        return std::nullopt;
    }

    ledgerlark::testing::ScratchDir dir;
    std::shared_ptr<platform::MapEnvironment> env = std::make_shared<platform::MapEnvironment>();
};

// Shell lines of a fake codex that records its arguments and input and then
// writes an API-key login.
inline constexpr std::string_view kRecordingCodex =
    "printf '%s\\n' \"$@\" > \"$REC/args\"\n"
    "cat > \"$REC/stdin\"\n";
inline constexpr std::string_view kWriteApiKeyAuth =
    "mkdir -p \"$FAKE_HOME/.codex\" && echo '{\"auth_mode\":\"apikey\"}' > \"$FAKE_HOME/.codex/auth.json\"\n";

}  // namespace ledgerlark::commands::test
