/*
 * Checks an address against a short list of scheme prefixes and rejects control characters, then
 * hands it to xdg-open as found on the environment's PATH. open_url runs check_scope first, so a
 * refused address never reaches the PATH search or a spawn. After starting the program, open_url
 * waits up to the settle time. A failure status reported within that time becomes an error, while
 * a program still running then counts as success and is left to the Child's destructor.
 */
#include "platform/opener/opener.hpp"

#include <array>

#include "platform/process/child.hpp"
#include "platform/process/find_executable.hpp"

namespace ledgerlark::platform::opener {
namespace {

constexpr std::array<std::string_view, 4> kAllowedPrefixes = {"mailto:", "tel:", "http://", "https://"};
constexpr std::string_view kRefused =
    "address refused: only mailto:, tel:, http:// and https:// addresses can be opened";
constexpr std::string_view kControlCharacters = "address refused: it contains control characters";
constexpr std::string_view kNotFound = "xdg-open not found on PATH";

// Only ASCII A to Z are folded, byte by byte, and every other byte must equal the prefix byte
// exactly. A text shorter than the prefix fails before any index is read.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::expected<void, std::string> check_scope(std::string_view url) {
    // A NUL would cut the address short on its way to the program, and raw
    // control characters have no place in an address.
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::unexpected(std::string(kControlCharacters));
    for (const auto prefix : kAllowedPrefixes)
        if (starts_with_ignoring_case(url, prefix)) return {};
    return std::unexpected(std::string(kRefused));
}

std::expected<void, std::string> open_url(std::string_view url, const Environment& env,
                                          std::chrono::milliseconds settle) {
    if (auto scope = check_scope(url); !scope) return scope;
    const auto path_value = env.get("PATH");
    // A missing PATH variable is treated like a program that cannot be found; no default list of
    // directories is searched.
    const auto program =
        path_value ? process::find_in_path(*path_value, kOpenerProgram) : std::nullopt;
    if (!program) return std::unexpected(std::string(kNotFound));

    auto child = process::spawn({.program = *program, .args = {std::string(url)}});
    if (!child) return std::unexpected("cannot start xdg-open: " + child.error());
    auto status = child->wait_for(settle);
    if (!status) return std::unexpected("xdg-open: " + status.error());
    // Only a finished, unsuccessful child is an error. An empty optional means the child is still
    // running, and it falls through to success.
    if (*status && !(*status)->success()) return std::unexpected("xdg-open failed with " + (*status)->describe());
    // Still running: the Child's destructor gives it to the reaper.
    return {};
}

}  // namespace ledgerlark::platform::opener
