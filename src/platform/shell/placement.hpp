#pragma once
// Where the popup goes under a click on the menu-bar icon. Pure arithmetic in
// physical screen pixels, so it is tested without a display.
namespace ledgerlark::platform::shell {

// The popup size and margin the placement always assumes, in logical pixels
// (the window's current size never enters: a resized popup is placed alike).
inline constexpr int kPopupWidth = 380;
inline constexpr int kPopupHeight = 640;
inline constexpr int kPopupMargin = 8;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    bool operator==(const Rect&) const = default;
};

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// The popup's outer position for a click at (click_x, click_y) on a monitor with
// the given work area and scale factor: right edge one margin right of the
// click, top edge one margin below the work area's top, pushed back inside the
// work area on the right and at the bottom but never past its left or top edge.
Point place_popup(double click_x, double click_y, const Rect& work_area, double scale);

// The top-left corner that centres a width x height box in the area (both in the
// same pixels); an area smaller than the box puts the box at its left/top edge.
Point centre_in(const Rect& area, int width, int height);

}  // namespace ledgerlark::platform::shell
