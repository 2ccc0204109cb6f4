/*
 * Pure placement arithmetic: a popup under a click, or a box centred in an area.
 */
#include "platform/shell/placement.hpp"

#include <algorithm>

namespace ledgerlark::platform::shell {

Point place_popup(double click_x, double /*click_y*/, const Rect& work_area, double scale) {
    const double logical_width = kPopupWidth * scale;
    const int w = static_cast<int>(logical_width);
    const int h = static_cast<int>(kPopupHeight * scale);
    const int m = static_cast<int>(kPopupMargin * scale);
    const auto [ax, ay, aw, ah] = work_area;

    // e.g. scale 1, click_x 1000, work area 0,0,1920,1080: left = 1000-380+8 = 628, so x = 628 and
    // y = 8; click_x 1915 gives 1543, clamped to 1540.
    const int left = static_cast<int>(click_x - logical_width + m);
    const int x = left < ax ? ax : std::min(left, std::max(ax, ax + aw - w));
    const int top = ay + m;
    const int y = top < ay ? ay : std::min(top, std::max(ay, ay + ah - h));
    return {x, y};
}

Point centre_in(const Rect& area, int width, int height) {
    return {area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2)};
}

}  // namespace ledgerlark::platform::shell
