/*
 * Takes HOME only when it is set and valid UTF-8, then leaves the rest of the decision to
 * home_dir.
 */
#include "platform/files/user_home.hpp"

#include "platform/core/data_dir.hpp"
#include "platform/core/utf8.hpp"

namespace ledgerlark::platform {

std::optional<std::filesystem::path> user_home(const Environment& env) {
    auto home = env.get("HOME");
    if (!home || !is_valid_utf8(*home)) return std::nullopt;
    return home_dir(env);
}

}  // namespace ledgerlark::platform
