#include "machine/codex_home.hpp"

#include "platform/core/utf8.hpp"
#include "platform/files/user_home.hpp"

namespace ledgerlark::machine {

std::optional<std::filesystem::path> codex_home(const platform::Environment& env) {
    auto home = platform::user_home(env);
    if (!home) return std::nullopt;
    if (auto value = env.get(kCodexHomeVariable); value && platform::is_valid_utf8(*value))
        return std::filesystem::path(*value);
    return *home / kCodexDirName;
}

std::filesystem::path codex_fallback_executable(const std::filesystem::path& home) {
    return home / ".local" / "bin" / kCodexExecutable;
}

}  // namespace ledgerlark::machine
