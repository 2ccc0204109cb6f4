#pragma once
// The providers' own key files under the home folder and OpenCode's auth and
// config files. Each reader reads its files afresh and gives the credential or
// nothing; a missing, unreadable or non-UTF-8 file is nothing found (a DEBUG
// line names the cause).
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerlark::machine {

// The key files' log lines belong to the credential search that reads them.
inline constexpr std::string_view kKeyFileLogTarget = "ledgerlark_lib::auto_detect";

inline constexpr std::array<std::string_view, 2> kAnthropicKeyFiles = {".anthropic/api_key",
                                                                         ".config/anthropic/api_key"};
inline constexpr std::array<std::string_view, 2> kOpenAiKeyFiles = {".config/openai/api_key",
                                                                      ".config/openai/credentials"};
inline constexpr std::array<std::string_view, 2> kMoonshotKeyFiles = {".config/moonshot/api_key", ".moonshot/api_key"};

// The file's text when it can be read and is UTF-8.
std::optional<std::string> read_key_file(const std::filesystem::path& file);

// The trimmed text of the first file that begins with the Anthropic key prefix.
std::optional<std::string> anthropic_key_from_files(const std::filesystem::path& home);

// Per file in order: the `api_key` string of a JSON object (unchanged, empty
// included), else the trimmed text when not empty.
std::optional<std::string> openai_key_from_files(const std::filesystem::path& home);

// The trimmed text of the first file that has any.
std::optional<std::string> moonshot_key_from_files(const std::filesystem::path& home);

// auth.json in OpenCode's data folder: opencode.key when a non-empty string.
std::optional<std::string> opencode_key_from_auth(const std::filesystem::path& data_dir);

// opencode.json in OpenCode's config folder: api_key when a string, else
// providers[0].api_key when a string (both unchanged, empty included).
std::optional<std::string> opencode_key_from_config(const std::filesystem::path& config_dir);

}  // namespace ledgerlark::machine
