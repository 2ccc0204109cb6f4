#pragma once
// Small file helpers for fixtures: whole files written and read as bytes,
// modification times, executable shell scripts (fake codex, claude, xdg-open ...)
// and waiting for what another process does. Writing follows the library's
// failure policy (see temp_dir.hpp): a file that cannot be written throws.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "platform/core/clock.hpp"

namespace ledgerlark::test {

// Writes exactly these bytes, creating the folders above the file.
void write_file(const std::filesystem::path& path, std::string_view content);
// The whole file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes an executable /bin/sh script with the given body.
std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body);
// Sets the file's access and modification time (without following a link).
void set_mtime(const std::filesystem::path& path, platform::SystemTime time);

// Waits (up to `limit`) until the condition holds; for effects of other processes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace ledgerlark::test
