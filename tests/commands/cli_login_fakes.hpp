#pragma once
// Fake `codex` / `claude` programs for the login tests: shell lines they run,
// and what the login they write reads back as. The HOME and PATH folder they
// run in is a test::FakeHome made with FakeHome::Path::programs.
#include <optional>
#include <string>
#include <string_view>

#include "machine/codex_auth_mode.hpp"
#include "platform/process/signals.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/fake_home.hpp"
#include "support/files.hpp"

namespace ledgerlark::test {

// A HOME whose PATH holds only its fake programs; a child writing to a closed
// pipe must not end the test.
inline FakeHome login_machine() {
    platform::process::ignore_sigpipe();
    return FakeHome(FakeHome::Path::programs);
}

// The Codex CLI's login as a fake auth.json records it.
inline std::optional<machine::CodexAuthMode> codex_mode(const FakeHome& m) {
    const auto text = read_file(m.path(".codex/auth.json"));
    if (text.find("\"apikey\"") != std::string::npos) return machine::CodexAuthMode::apikey_openai;
    if (text.find("\"chatgpt\"") != std::string::npos) return machine::CodexAuthMode::chatgpt;
    return std::nullopt;
}

// Shell lines of a fake codex that records its arguments and input and then
// writes an API-key login.
inline constexpr std::string_view kRecordingCodex =
    "printf '%s\\n' \"$@\" > \"$REC/args\"\n"
    "cat > \"$REC/stdin\"\n";
inline constexpr std::string_view kWriteApiKeyAuth =
    "mkdir -p \"$FAKE_HOME/.codex\" && echo '{\"auth_mode\":\"apikey\"}' > \"$FAKE_HOME/.codex/auth.json\"\n";

}  // namespace ledgerlark::test
