#pragma once
// The blocking jobs that drive the two command-line coding tools for a login:
// locating the executable, the Codex CLI's API-key and device logins, the Claude
// login, and the tests of the Codex CLI's login mode. Each runs on a blocking-pool
// thread and blocks it while the tool runs. The API key travels only through the
// tool's standard input; no tool output is logged.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/cli_login_channel.hpp"
#include "platform/core/env.hpp"
#include "platform/process/unique_fd.hpp"
#include "machine/claude_code_home.hpp"
#include "machine/codex_auth_mode.hpp"
#include "machine/codex_home.hpp"

namespace ledgerlark::commands {

// The Codex CLI's login mode as the set-up detection sees it, read afresh on each
// call; nothing when no set-up is found.
using CodexModeProbe = std::function<std::optional<machine::CodexAuthMode>()>;
// Opens an address with the desktop's default handler.
using UrlOpener = std::function<std::expected<void, std::string>(std::string_view url)>;
// Blocks the calling thread for the given time.
using Sleep = std::function<void(std::chrono::milliseconds)>;
// Starts a job that runs on by itself (the runtime's blocking pool); nobody waits
// for it.
using StartJob = std::function<void(std::function<void()>)>;

inline constexpr std::string_view kCodexProgram = machine::kCodexExecutable;
inline constexpr std::string_view kClaudeProgram = machine::kClaudeCodeExecutable;
inline constexpr std::string_view kCodexDevicePath = "/codex/device";
// The device run reads output until 25 s have passed (whole seconds above 24).
inline constexpr std::chrono::milliseconds kDeviceReadLimit{25'000};
inline constexpr std::chrono::milliseconds kDeviceLineWait{400};
inline constexpr std::chrono::milliseconds kClaudeStartPause{600};
// How often a reader waiting for output looks at its stop token.
inline constexpr std::chrono::milliseconds kReaderStopCheck{200};

// PATH entries in order (empty entries mean the current directory), then
// HOME/.local/bin; regular executable files only.
std::expected<std::filesystem::path, std::string> find_cli_binary(std::string_view name,
                                                                  const platform::Environment& env);

bool codex_uses_api_key(const CodexModeProbe& probe);
bool codex_uses_chatgpt(const CodexModeProbe& probe);

// `codex login --with-api-key` with the key and one line feed on standard input;
// success once the tool ends with status 0 and the Codex CLI then holds an API key.
std::expected<void, std::string> codex_api_key_login(std::string_view key, const platform::Environment& env,
                                                     const CodexModeProbe& probe);

struct DeviceLoginContext {
    const platform::Environment& env;
    // Opens the device-authorisation page (see open_codex_device_page).
    std::function<std::expected<void, std::string>()> open_device_page;
    // Runs the two output readers, which outlive the call until their streams
    // end, the first line after it or `stop`.
    StartJob start_reader;
    std::stop_token stop;
    std::chrono::milliseconds read_limit = kDeviceReadLimit;
    std::chrono::milliseconds line_wait = kDeviceLineWait;
};

// `codex login --device-auth`: reads both output streams for the device code and
// opens the page. The tool is left running (and reaped when it ends). Throws
// when a reader cannot start; the blocking pool reports that as a failed job.
std::expected<std::string, std::string> codex_device_login(const DeviceLoginContext& context);

// Sends each line of the stream (line feed and a carriage return before it
// removed, escape sequences stripped) until the end of the stream, a read error,
// a line that is not UTF-8, a receiver that is gone or a stop request (looked at
// every kReaderStopCheck while no output comes); then closes the stream.
void forward_output_lines(platform::process::UniqueFd stream, LineSender sender, std::stop_token stop = {});

// The device-authorisation page on the authentication site.
std::string codex_device_page_url(std::string_view auth_site);
std::expected<void, std::string> open_codex_device_page(std::string_view auth_site, const UrlOpener& opener);

// `claude auth login` with every stream on the null device, not waited for;
// success after a short pause.
std::expected<void, std::string> claude_oauth_login(const platform::Environment& env, const Sleep& sleep);

}  // namespace ledgerlark::commands
