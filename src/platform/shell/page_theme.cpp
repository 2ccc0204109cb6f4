#include "platform/shell/page_theme.hpp"

#include <gtk/gtk.h>

namespace ledgerlark::platform::shell {

std::string_view normalize_theme(std::string_view stored) {
    if (stored == kThemeDark) return kThemeDark;
    if (stored == kThemeLight) return kThemeLight;
    return kThemeSystem;
}

bool prefers_dark(bool prefer_dark_setting, std::string_view theme_name, std::string_view gtk_theme_env) {
    if (prefer_dark_setting) return true;
    if (theme_name.ends_with("-dark") || theme_name.ends_with("-Dark") || theme_name.ends_with(":dark")) return true;
    return gtk_theme_env.ends_with(":dark");
}

bool desktop_prefers_dark() {
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
                     nullptr);
    const char* env = g_getenv("GTK_THEME");
    const bool dark = prefers_dark(prefer_dark != FALSE, theme_name ? theme_name : "", env ? env : "");
    g_free(theme_name);
    return dark;
}

bool theme_is_dark(std::string_view stored, bool desktop_dark) {
    const auto theme = normalize_theme(stored);
    return theme == kThemeDark || (theme == kThemeSystem && desktop_dark);
}

Rgb page_background(bool dark) { return dark ? Rgb{0x0f, 0x17, 0x2a} : Rgb{0xff, 0xff, 0xff}; }

}  // namespace ledgerlark::platform::shell
