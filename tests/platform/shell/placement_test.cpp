#include "platform/shell/placement.hpp"

#include <gtest/gtest.h>

namespace ledgerlark::platform::shell {
namespace {

struct PlacementCase {
    const char* name;
    double click_x;
    double click_y;
    Rect work_area;
    double scale;
    Point expected;
};

class PlacementTable : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTable, PopupLandsWhereTheRulesSay) {
    const auto& c = GetParam();
    EXPECT_EQ(place_popup(c.click_x, c.click_y, c.work_area, c.scale), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, PlacementTable,
    ::testing::Values(
        // Scale 2, work area under a 50-pixel bar: w 760, m 16, left 2156, top 66.
        PlacementCase{"retina_example", 2900, 20, {0, 50, 3024, 1890}, 2, {2156, 66}},
        // Right edge m right of the click at scale 1.
        PlacementCase{"scale_one", 1200, 10, {0, 30, 1600, 970}, 1, {828, 38}},
        // Far right: pushed back so the right edge touches the work area's edge.
        PlacementCase{"far_right", 1598, 5, {0, 30, 1600, 970}, 1, {1600 - 380, 38}},
        PlacementCase{"far_right_retina", 3020, 20, {0, 50, 3024, 1890}, 2, {3024 - 760, 66}},
        // Work area narrower than the popup: x is the work area's left edge.
        PlacementCase{"narrow_area", 300, 5, {100, 0, 250, 2000}, 1, {100, 8}},
        // Click left of where the popup fits: clamped to the left edge.
        PlacementCase{"click_near_left", 50, 5, {0, 30, 1600, 970}, 1, {0, 38}},
        // Work area too short for the popup: y is the work area's top.
        PlacementCase{"short_area", 1200, 5, {0, 30, 1600, 400}, 1, {828, 30}},
        // A second monitor to the right, with its own origin.
        PlacementCase{"second_monitor", 2500, 12, {1600, 24, 1280, 1000}, 1, {2128, 32}},
        // Fractional scale: 380 * 1.5 = 570 untruncated in left, m = 12.
        PlacementCase{"fractional_scale", 1000.7, 3, {0, 0, 1920, 1080}, 1.5, {442, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

// The placement never looks at the window's size: a popup the user resized to
// 600 x 900 is placed with the 380 x 640 it was created with.
TEST(Placement, ResizedPopupStillUsesCreationSize) {
    const Rect area{0, 30, 1600, 970};
    const Point p = place_popup(1598, 5, area, 1);
    EXPECT_EQ(p.x + kPopupWidth, area.x + area.width);
    EXPECT_EQ(p, (Point{1220, 38}));
}

TEST(Placement, CentreInArea) {
    EXPECT_EQ(centre_in({0, 50, 3024, 1890}, 760, 1280), (Point{1132, 355}));
    EXPECT_EQ(centre_in({10, 20, 300, 200}, 400, 300), (Point{10, 20}));
}

TEST(Placement, RectContainsIsHalfOpen) {
    const Rect r{0, 0, 100, 50};
    EXPECT_TRUE(r.contains(0, 0));
    EXPECT_TRUE(r.contains(99.5, 49.9));
    EXPECT_FALSE(r.contains(100, 10));
    EXPECT_FALSE(r.contains(-0.1, 10));
}

}  // namespace
}  // namespace ledgerlark::platform::shell
