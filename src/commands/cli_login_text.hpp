#pragma once
// Text rules of the command-line logins: the tools' failure output, terminal
// escape sequences and the device code in the Codex CLI's output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerlark::commands {

inline constexpr std::string_view kApiKeyLoginCommand = "codex login --with-api-key";
inline constexpr std::string_view kCodexRateLimited = "Codex 授权请求过于频繁，请稍后再试";

// The text with Unicode white space removed at both ends (the text is UTF-8).
std::string_view trim_unicode(std::string_view text);
// The words of the text between runs of Unicode white space.
std::vector<std::string_view> split_unicode_words(std::string_view text);

// "codex login --with-api-key 失败[: <trimmed standard error>]", standard error
// decoded lossily as UTF-8.
std::string cli_login_error_text(std::string_view stderr_bytes);

// The line without terminal escape sequences (CSI sequences up to their final
// letter, other two-character escapes, a lone escape at the end).
std::string strip_ansi(std::string_view line);

// The failure that the Codex CLI's output so far shows: rate limiting, or the
// first line mentioning "error" once it says "error logging in".
std::optional<std::string> map_codex_login_error(std::string_view output);

// The first word that, cut down to ASCII letters, digits and "-", is ten
// characters of upper-case letters, digits and "-" with "-" fifth.
std::optional<std::string> parse_device_code(std::string_view output);

}  // namespace ledgerlark::commands
