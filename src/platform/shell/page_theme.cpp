/*
 * Maps a stored theme name to GTK's dark preference and to the page background. The desktop's
 * prefer-dark value is cached on its first read, so later reads still see the desktop's value,
 * including reads made after follow_theme_in_gtk overwrote the setting.
 */
#include "platform/shell/page_theme.hpp"

#include <gtk/gtk.h>

#include <optional>

namespace ledgerlark::platform::shell {
namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

bool read_prefer_dark(GtkSettings* settings) {
    gboolean on = FALSE;
    g_object_get(settings, kPreferDark, &on, nullptr);
    return on != FALSE;
}

// The desktop's own preference, read before the program first changes it.
bool desktop_setting(GtkSettings* settings) {
    // A function-local static, filled once per process on the first call from desktop_prefers_dark
    // or follow_theme_in_gtk and never refreshed afterwards.
    static std::optional<bool> original;
    if (!original) original = read_prefer_dark(settings);
    return *original;
}

}  // namespace

std::string_view normalize_theme(std::string_view stored) {
    if (stored == kThemeDark) return kThemeDark;
    if (stored == kThemeLight) return kThemeLight;
    return kThemeSystem;
}

bool prefers_dark(bool prefer_dark_setting, std::string_view theme_name, std::string_view gtk_theme_env) {
    if (prefer_dark_setting) return true;
    // e.g. "Adwaita-dark" gives true; "Adwaita" with GTK_THEME "Adwaita:dark" gives true through
    // the check below.
    if (theme_name.ends_with("-dark") || theme_name.ends_with("-Dark") || theme_name.ends_with(":dark")) return true;
    return gtk_theme_env.ends_with(":dark");
}

bool desktop_prefers_dark() {
    bool prefer_dark = false;
    gchar* theme_name = nullptr;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        prefer_dark = desktop_setting(settings);
        g_object_get(settings, "gtk-theme-name", &theme_name, nullptr);
    }
    const char* env = g_getenv("GTK_THEME");
    // A missing theme name or an unset GTK_THEME becomes an empty string, which matches no suffix.
    const bool dark = prefers_dark(prefer_dark, theme_name ? theme_name : "", env ? env : "");
    g_free(theme_name);
    return dark;
}

bool gtk_prefer_dark_for(std::string_view stored, bool desktop_setting) {
    const auto theme = normalize_theme(stored);
    return theme == kThemeDark || (theme == kThemeSystem && desktop_setting);
}

void follow_theme_in_gtk(std::string_view stored) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // desktop_setting is read before the write below, so the cache holds the desktop's own value
    // and "system" restores it.
    const bool want = gtk_prefer_dark_for(stored, desktop_setting(settings));
    // Setting it reloads GTK's theme: only when it changes.
    if (read_prefer_dark(settings) != want) g_object_set(settings, kPreferDark, want ? TRUE : FALSE, nullptr);
}

bool theme_is_dark(std::string_view stored, bool desktop_dark) {
    const auto theme = normalize_theme(stored);
    return theme == kThemeDark || (theme == kThemeSystem && desktop_dark);
}

Rgb page_background(bool dark) { return dark ? Rgb{0x0f, 0x17, 0x2a} : Rgb{0xff, 0xff, 0xff}; }

}  // namespace ledgerlark::platform::shell
