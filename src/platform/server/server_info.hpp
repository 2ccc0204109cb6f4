#pragma once
// server.json: how scripts, tests and a browser reach a headless instance,
// {"url": "http://127.0.0.1:<port>", "token": "<token>"}, readable by the user only.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/env.hpp"

namespace ledgerlark::platform::server {

inline constexpr const char* kServerInfoFileName = "server.json";

// $XDG_RUNTIME_DIR/com.ledgerlark.app, or the application data directory when
// XDG_RUNTIME_DIR is unset (or not an absolute path).
std::expected<std::filesystem::path, std::string> server_info_dir(const Environment& env);

// Creates `dir` (0700) when missing, refuses one that is a link or another user's,
// narrows a wider mode to 0700, and replaces <dir>/server.json atomically with a
// file that is 0600 from its creation on. Returns the file's path. Writers and
// removers of one folder take turns (an flock on <dir>/server.json.lock, which
// stays), so a removal's check and its unlink see the same file.
std::expected<std::filesystem::path, std::string> write_server_info(
    const std::filesystem::path& dir, std::string_view url, std::string_view token);

// Removes the file when it is still the one written with `token`: a later
// program on the same runtime folder may have put its own in place, which stays.
// One already gone, or another program's, is no error.
std::expected<void, std::string> remove_server_info(const std::filesystem::path& file, std::string_view token);

}  // namespace ledgerlark::platform::server
