/*
 * Builds the document-start script a view runs to get its window token, label and theme. The
 * values are embedded as JSON string literals, and kPageGlobal names the global the script
 * defines.
 */
#include "platform/shell/token_script.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace ledgerlark::platform::shell {

std::string token_script(std::string_view origin, std::string_view token, std::string_view label,
                         std::string_view theme) {
    // JSON encoding escapes quotes, backslashes and control characters, so any value ends up as a
    // single quoted JavaScript string.
    const auto text = [](std::string_view s) { return nlohmann::json(std::string(s)).dump(); };
    return fmt::format(
        "(function () {{\n"
        "  if (window.location.origin !== {0}) return;\n"
        "  Object.defineProperty(window, {1}, {{\n"
        "    value: Object.freeze({{ token: {2}, label: {3}, theme: {4} }}),\n"
        "    writable: false, configurable: false, enumerable: false\n"
        "  }});\n"
        "}})();\n",
        text(origin), text(kPageGlobal), text(token), text(label), text(theme));
}

}  // namespace ledgerlark::platform::shell
