/*
 * Works out the XDG data and config folders. A shared helper reads the variable and keeps its
 * value only when it is non-empty, starts with '/', and is valid UTF-8. Otherwise it joins the
 * given default below the home folder, or gives nothing when there is no home folder either.
 */
#include "platform/core/xdg_dirs.hpp"

#include "platform/core/utf8.hpp"

namespace ledgerlark::platform {
namespace {

std::optional<std::filesystem::path> xdg_dir(const Environment& env, std::string_view variable,
                                             const std::optional<std::filesystem::path>& home,
                                             std::string_view fallback) {
    // An empty, relative or non-UTF-8 value is treated as unset, so it falls through to the
    // home-folder default.
    if (auto v = env.get(variable); v && !v->empty() && (*v)[0] == '/' && is_valid_utf8(*v))
        return std::filesystem::path(*v);
    if (home) return *home / fallback;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> xdg_data_home(const Environment& env,
                                                   const std::optional<std::filesystem::path>& home) {
    return xdg_dir(env, kXdgDataHome, home, ".local/share");
}

std::optional<std::filesystem::path> xdg_config_home(const Environment& env,
                                                     const std::optional<std::filesystem::path>& home) {
    return xdg_dir(env, kXdgConfigHome, home, ".config");
}

}  // namespace ledgerlark::platform
