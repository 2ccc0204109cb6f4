/*
 * Reads each GDK monitor's geometry and work area, scales them into physical pixels, and answers
 * which monitor holds a point or is primary.
 */
#include "platform/shell/monitors.hpp"

#include <gtk/gtk.h>

namespace ledgerlark::platform::shell {
namespace {

// Position and size both scale: a logical 1920×1080 monitor at x 1920 with factor 2 becomes
// 3840×2160 at x 3840.
Rect to_physical(const GdkRectangle& r, int scale) {
    return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

MonitorInfo describe(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    // A monitor without a model name gets an empty name.
    return {model ? model : "", to_physical(geometry, scale), to_physical(work, scale), scale};
}

}  // namespace

std::vector<MonitorInfo> all_monitors() {
    std::vector<MonitorInfo> monitors;
    GdkDisplay* display = gdk_display_get_default();
    // Without a default display the list is empty.
    if (!display) return monitors;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) monitors.push_back(describe(m));
    return monitors;
}

std::optional<MonitorInfo> monitor_at_point(double x, double y) {
    // The first monitor in GDK's order whose geometry contains the point wins.
    for (auto& monitor : all_monitors())
        if (monitor.geometry.contains(x, y)) return monitor;
    return std::nullopt;
}

std::optional<MonitorInfo> primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // With no primary monitor set, the first one stands in.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
    return describe(m);
}

}  // namespace ledgerlark::platform::shell
