#pragma once
// The script every native view runs at document start to learn its window token,
// its label and the theme it was made with. WebKit's allow-list cannot name a port (a pattern with one never
// matches), so the list allows every 127.0.0.1 page and the script itself checks
// the exact origin: a page of another local server gets nothing.
#include <string>
#include <string_view>

namespace ledgerlark::platform::shell {

inline constexpr const char* kTokenScriptAllowList = "http://127.0.0.1/*";
inline constexpr const char* kPageGlobal = "__LEDGERLARK__";

// The script text; the values are written as JSON strings. The global it defines
// is frozen, not writable and not configurable, so a page script can neither
// replace it nor change the token in it.
// `theme` is one of the names of page_theme.hpp.
std::string token_script(std::string_view origin, std::string_view token, std::string_view label,
                         std::string_view theme);

}  // namespace ledgerlark::platform::shell
