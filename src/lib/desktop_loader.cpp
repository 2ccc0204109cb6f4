#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lib/desktop_app.hpp"

namespace ledgerlark::app {
namespace {

constexpr const char* kModuleFile = "ledgerlark-desktop.so";

bool is_set(const platform::Environment& env, const char* name) {
    auto v = env.get(name);
    return v && !v->empty();
}

// Beside the program (the build tree), then the installed library folder
// relative to the installed program.
std::vector<std::filesystem::path> module_candidates() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto dir = program.parent_path();
    return {dir / kModuleFile, (dir / LL_DESKTOP_MODULE_DIR / kModuleFile).lexically_normal()};
}

}  // namespace

bool desktop_wanted(const platform::Environment& env, bool headless_flag) {
    return !headless_flag && (is_set(env, "DISPLAY") || is_set(env, "WAYLAND_DISPLAY"));
}

DesktopOpened open_desktop(const platform::Environment& env) {
    std::string tried;
    for (const auto& path : module_candidates()) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            tried += fmt::format("{}{} (missing)", tried.empty() ? "" : ", ", path.string());
            continue;
        }
        // Loaded for the rest of the process: GTK cannot be unloaded.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) return std::unexpected(fmt::format("{} {}: {}", kNoDesktopModule, path.string(), dlerror()));
        auto entry = reinterpret_cast<DesktopEntry>(dlsym(module, kDesktopEntryName));
        if (!entry) return std::unexpected(fmt::format("{} {}: no {}", kNoDesktopModule, path.string(), kDesktopEntryName));
        DesktopOpened opened = std::unexpected(std::string(kNoDesktopModule));
        entry(&env, &opened);
        return opened;
    }
    return std::unexpected(fmt::format("{}: {}", kNoDesktopModule, tried));
}

}  // namespace ledgerlark::app
