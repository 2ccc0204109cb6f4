#pragma once
// The monitors GDK knows, in physical screen pixels (GDK reports logical pixels
// scaled by each monitor's integer factor).
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/placement.hpp"

namespace ledgerlark::platform::shell {

struct MonitorInfo {
    std::string name;
    Rect geometry;   // physical pixels
    Rect work_area;  // physical pixels: the screen less panels and docks
    int scale = 1;
    bool operator==(const MonitorInfo&) const = default;
};

// The monitor whose geometry really contains the physical point; GDK's own
// lookup gives the nearest monitor for a point outside every one, which would
// place the popup on a screen the click never touched.
std::optional<MonitorInfo> monitor_at_point(double x, double y);
std::optional<MonitorInfo> primary_monitor();
std::vector<MonitorInfo> all_monitors();

}  // namespace ledgerlark::platform::shell
