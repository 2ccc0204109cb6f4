/*
 * Resolves the per-user data folder from the environment, preferring an absolute XDG_DATA_HOME
 * over HOME, and creates folders one level at a time with owner-only permissions.
 */
#include "platform/core/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace ledgerlark::platform {

void create_private_dirs(const std::filesystem::path& dir) {
    constexpr mode_t kPrivateDirMode = 0700;
    std::filesystem::path current;
    for (const auto& part : dir) {
        current /= part;
        // Each prefix of the path is made in turn, so missing parents come first; an existing part
        // (EEXIST) is passed over, and any other failure silently stops the walk.
        if (::mkdir(current.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return;
    }
}

std::optional<std::filesystem::path> home_dir(const Environment& env) {
    auto home = env.get("HOME");
    // An empty or relative HOME counts as unset.
    if (!home || home->empty() || (*home)[0] != '/') return std::nullopt;
    return std::filesystem::path(*home);
}

std::expected<std::filesystem::path, std::string> resolve_app_data_dir(const Environment& env) {
    // The XDG spec says a relative XDG_DATA_HOME is invalid and must be ignored.
    if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
        return std::filesystem::path(*xdg) / kAppIdentifier;
    if (auto home = home_dir(env)) return *home / ".local" / "share" / kAppIdentifier;
    return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set to an absolute path"));
}

}  // namespace ledgerlark::platform
