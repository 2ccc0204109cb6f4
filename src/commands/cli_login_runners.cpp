/*
 * Runs the command-line tools for a login on blocking threads. find_cli_binary resolves the
 * executable for every login; codex_api_key_login feeds the key on standard input and then asks
 * the mode probe. codex_device_login spawns the device login and starts one reader job per output
 * pipe; each job runs forward_output_lines, which splits its stream into lines, strips escapes and
 * sends them into one shared LineReceiver. The device loop takes lines from that receiver until a
 * code or a failure text appears, the channel closes or the read limit passes. claude_oauth_login
 * starts its tool detached and returns after a pause.
 */
#include "commands/cli_login_runners.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <memory>

#include "commands/cli_login_text.hpp"
#include "platform/core/log.hpp"
#include "platform/core/utf8.hpp"
#include "platform/process/child.hpp"
#include "platform/process/communicate.hpp"
#include "platform/process/find_executable.hpp"

namespace ledgerlark::commands {
namespace {

namespace process = platform::process;
using machine::CodexAuthMode;

constexpr std::string_view kLogTarget = "ledgerlark_lib::commands::cli_login";
// These message templates are formatted at run time through fmt::runtime, so a placeholder that
// does not match its argument is not caught at compile time.
constexpr std::string_view kNotFound = "未找到 {} 命令，请先安装 CLI";
constexpr std::string_view kCannotRunCodex = "无法运行 codex: {}";
constexpr std::string_view kKeyWriteFailed = "写入 API Key 失败: {}";
constexpr std::string_view kCodexLoginBroken = "codex login 异常: {}";
constexpr std::string_view kNoApiKeyAfterLogin = "API Key 登录后未检测到本地 CLI 套餐凭证";
constexpr std::string_view kCannotStartDeviceLogin = "无法启动 codex login: {}";
constexpr std::string_view kCannotOpenBrowser = "无法打开浏览器: {}";
constexpr std::string_view kNoDeviceCodeIn = "未解析到验证码：{}";
constexpr std::string_view kNoDeviceCode = "未获取到验证码，请稍后重试";
constexpr std::string_view kCannotStartClaude = "无法启动 claude auth login: {}";
// Size of one read from a tool's pipe; a line longer than this builds up in the pending buffer
// across several reads.
constexpr size_t kReadChunk = 4096;

// A variable that is unset or not valid UTF-8 counts as unset, so a non-UTF-8 PATH or HOME just
// skips that step of the search.
std::optional<std::string> utf8_variable(const platform::Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || !platform::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// Hands one complete line to the channel; false when reading should stop.
bool forward_line(std::string_view line, LineSender& sender) {
    // A line that is not valid UTF-8 ends the reader instead of being skipped; send returns false
    // once the receiving side no longer takes lines.
    if (!platform::is_valid_utf8(line)) return false;
    return sender.send(strip_ansi(line));
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_cli_binary(std::string_view name,
                                                                  const platform::Environment& env) {
    if (const auto path = utf8_variable(env, "PATH"))
        // Any regular file of that name counts, as the tools' own installers expect;
        // one that cannot be run fails later with the start error.
        if (auto found = process::find_in_path(*path, name, process::is_regular_file)) return *found;
    // Tried when PATH is unset, not UTF-8 or has no match: $HOME/.local/bin/<name>, for example
    // $HOME/.local/bin/codex.
    if (const auto home = utf8_variable(env, "HOME")) {
        auto candidate = std::filesystem::path(*home) / ".local" / "bin" / name;
        if (process::is_regular_file(candidate)) return candidate;
    }
    // The error names the program that was searched for.
    return std::unexpected(fmt::format(fmt::runtime(kNotFound), name));
}

// The probe runs afresh on each call; an empty result (no set-up found) equals no mode, so it
// counts as neither an API key nor ChatGPT.
bool codex_uses_api_key(const CodexModeProbe& probe) {
    const auto mode = probe();
    return mode == CodexAuthMode::apikey_openai || mode == CodexAuthMode::apikey_openrouter ||
           mode == CodexAuthMode::apikey_other;
}

bool codex_uses_chatgpt(const CodexModeProbe& probe) { return probe() == CodexAuthMode::chatgpt; }

std::expected<void, std::string> codex_api_key_login(std::string_view key, const platform::Environment& env,
                                                     const CodexModeProbe& probe) {
    auto program = find_cli_binary(kCodexProgram, env);
    if (!program) return std::unexpected(program.error());
    auto child = process::spawn({.program = *program,
                                 .args = {"login", "--with-api-key"},
                                 .in = process::Stdio::pipe,
                                 .out = process::Stdio::pipe,
                                 .err = process::Stdio::pipe});
    if (!child) return std::unexpected(fmt::format(fmt::runtime(kCannotRunCodex), child.error()));

    // The tool reads the key as one line, so a line feed ends it.
    std::string input(key);
    input += '\n';
    auto output = process::communicate(*child, input);
    if (!output) {
        // After a failed write the tool is neither read nor waited for; the Child
        // goes to the reaper when it is dropped.
        const auto& text = output.error().kind == process::CommunicateFailure::write ? kKeyWriteFailed
                                                                                     : kCodexLoginBroken;
        return std::unexpected(fmt::format(fmt::runtime(text), output.error().message));
    }
    // A non-zero exit turns the tool's standard error into the message through
    // cli_login_error_text.
    if (!output->status.success()) return std::unexpected(cli_login_error_text(output->err));
    // Exit status 0 is not enough: after the tool has ended, the probe must also report one of the
    // three API-key modes.
    if (!codex_uses_api_key(probe)) return std::unexpected(std::string(kNoApiKeyAfterLogin));
    return {};
}

namespace {

// False once `stop` is requested before the stream has something to read (data,
// its end or an error all count as something).
bool wait_readable(int fd, const std::stop_token& stop) {
    // Without a stop source the token can never fire, so the caller goes straight to a blocking
    // read.
    if (!stop.stop_possible()) return true;
    while (!stop.stop_requested()) {
        pollfd p{fd, POLLIN, 0};
        // Polls in kReaderStopCheck slices so a stop request is seen within about that time; a
        // timeout (r == 0) or EINTR loops back to check the token.
        const int r = ::poll(&p, 1, int(kReaderStopCheck.count()));
        // A poll error other than EINTR also returns true, so the read that follows reports it and
        // the reader ends.
        if (r > 0 || (r < 0 && errno != EINTR)) return true;
    }
    return false;
}

}  // namespace

void forward_output_lines(process::UniqueFd stream, LineSender sender, std::stop_token stop) {
    std::string pending;
    char buffer[kReadChunk];
    while (true) {
        if (!wait_readable(stream.get(), stop)) return;
        const ssize_t n = ::read(stream.get(), buffer, sizeof buffer);
        // A read cut short by a signal is retried; any other read error ends the reader without
        // sending the partial line.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        // End of stream leaves the loop so that an unterminated tail is still sent below.
        if (n == 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        // Sends every complete line in the buffer; for example, pending "ab\r\ncd" sends "ab" and
        // keeps "cd" for the next read.
        for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
            std::string_view line(pending.data() + start, lf - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!forward_line(line, sender)) return;
        }
        // Keeps only the bytes after the last line feed.
        pending.erase(0, start);
    }
    // A final line without a line feed is still sent, and its send result is ignored; the stream
    // closes when `stream` goes out of scope.
    if (!pending.empty()) forward_line(pending, sender);
}

// Trailing slashes are dropped first, so "site/" and "site" both give "site/codex/device".
std::string codex_device_page_url(std::string_view auth_site) {
    while (!auth_site.empty() && auth_site.back() == '/') auth_site.remove_suffix(1);
    return std::string(auth_site) + std::string(kCodexDevicePath);
}

std::expected<void, std::string> open_codex_device_page(std::string_view auth_site, const UrlOpener& opener) {
    return opener(codex_device_page_url(auth_site));
}

std::expected<std::string, std::string> codex_device_login(const DeviceLoginContext& context) {
    auto program = find_cli_binary(kCodexProgram, context.env);
    if (!program) return std::unexpected(program.error());
    // Dropped at the end of this function without a wait: the tool carries on
    // with the authorisation and the reaper collects it when it ends.
    auto child = process::spawn({.program = *program,
                                 .args = {"login", "--device-auth"},
                                 .in = process::Stdio::null,
                                 .out = process::Stdio::pipe,
                                 .err = process::Stdio::pipe});
    if (!child) return std::unexpected(fmt::format(fmt::runtime(kCannotStartDeviceLogin), child.error()));

    // Both pipes feed this one receiver, each through its own sender, so stdout and stderr lines
    // arrive interleaved in the order they are received.
    LineReceiver receiver;
    for (process::UniqueFd* stream : {&child->stdout_pipe(), &child->stderr_pipe()}) {
        // The job must be copyable; the stream and the sender move with it once.
        auto parts = std::make_shared<std::pair<process::UniqueFd, LineSender>>(std::move(*stream),
                                                                               receiver.make_sender());
        context.start_reader([parts, stop = context.stop] {
            forward_output_lines(std::move(parts->first), std::move(parts->second), stop);
        });
    }

    std::string output;
    bool page_opened = false;
    const auto start = std::chrono::steady_clock::now();
    // Each pass waits up to line_wait for a line, so the whole loop can run past read_limit by as
    // much as one line_wait.
    while (std::chrono::steady_clock::now() - start < context.read_limit) {
        auto received = receiver.receive_for(context.line_wait);
        if (received.status == LineReceiver::Status::closed) break;
        if (received.status == LineReceiver::Status::line) {
            // Lines are joined with line feeds so that the error and code parsers see all output
            // so far as one text.
            output += received.line;
            output += '\n';
            // Checked on each new line before the code, so a rate-limit or login error on the same
            // output wins over a code.
            if (auto failure = map_codex_login_error(output)) return std::unexpected(*failure);
            if (!page_opened) {
                // The page is opened at the first line of output, at most once. A failed open is
                // only logged here; if no code turns up, the open is tried again after the loop
                // and its failure then becomes the answer.
                if (auto opened = context.open_device_page()) page_opened = true;
                else log::get(kLogTarget).warn("open codex auth url: {}", opened.error());
            }
        } else if (auto failure = map_codex_login_error(output)) {
            return std::unexpected(*failure);
        }
        // A code is returned as soon as it appears, and the tool keeps running to finish the
        // authorisation.
        if (auto code = parse_device_code(output)) return *code;
    }

    // Reached once the time limit passes or the channel closes.
    if (auto failure = map_codex_login_error(output)) return std::unexpected(*failure);
    if (!page_opened) {
        if (auto opened = context.open_device_page(); !opened)
            return std::unexpected(fmt::format(fmt::runtime(kCannotOpenBrowser), opened.error()));
    }
    if (auto code = parse_device_code(output)) return *code;
    // With no code, the error quotes the last line of the trimmed output; for example, "a\nb\n"
    // gives "b".
    const std::string_view trimmed = trim_unicode(output);
    if (trimmed.empty()) return std::unexpected(std::string(kNoDeviceCode));
    const size_t last_break = trimmed.rfind('\n');
    const std::string_view last_line = last_break == std::string_view::npos ? trimmed : trimmed.substr(last_break + 1);
    return std::unexpected(fmt::format(fmt::runtime(kNoDeviceCodeIn), last_line));
}

std::expected<void, std::string> claude_oauth_login(const platform::Environment& env, const Sleep& sleep) {
    auto program = find_cli_binary(kClaudeProgram, env);
    if (!program) return std::unexpected(program.error());
    auto child = process::spawn({.program = *program, .args = {"auth", "login"}});
    if (!child) return std::unexpected(fmt::format(fmt::runtime(kCannotStartClaude), child.error()));
    child->detach();  // runs on by itself; reaped when it ends
    // The pause goes through the injected Sleep, so it blocks this thread for kClaudeStartPause.
    sleep(kClaudeStartPause);
    return {};
}

}  // namespace ledgerlark::commands
