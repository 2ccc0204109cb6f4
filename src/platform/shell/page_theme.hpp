#pragma once
// The theme a view is made with, so that its first paint is already in the
// page's colours: the stored theme name decides, "system" (or anything else)
// follows the desktop's preference as WebKit reads it for the pages'
// prefers-color-scheme.
#include <string_view>

namespace ledgerlark::platform::shell {

// The stored theme names the pages know; anything else is "system".
inline constexpr std::string_view kThemeDark = "dark";
inline constexpr std::string_view kThemeLight = "light";
inline constexpr std::string_view kThemeSystem = "system";

// The name handed to the page: "dark", "light" or "system".
std::string_view normalize_theme(std::string_view stored);

// The desktop prefers dark: GTK's prefer-dark setting, a theme name ending in
// "-dark", "-Dark" or ":dark", or GTK_THEME ending in ":dark" (WebKit's rule).
bool prefers_dark(bool prefer_dark_setting, std::string_view theme_name, std::string_view gtk_theme_env);

// The same from the running GTK's settings (as the desktop had them before
// follow_theme_in_gtk changed anything) and the process environment. Main
// thread, after GTK is initialised.
bool desktop_prefers_dark();

// GTK's dark preference for a stored theme: on for "dark", off for "light",
// the desktop's own (`desktop_setting`) otherwise.
bool gtk_prefer_dark_for(std::string_view stored, bool desktop_setting);

// Sets GTK's dark preference for the stored theme, so that what GTK draws for
// the views (the open list of a select box) is in the page's theme. Main thread.
void follow_theme_in_gtk(std::string_view stored);

bool theme_is_dark(std::string_view stored, bool desktop_dark);

struct Rgb {
    unsigned char r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The page background of the theme (the pages' --bg-primary).
Rgb page_background(bool dark);

}  // namespace ledgerlark::platform::shell
