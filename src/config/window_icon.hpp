#pragma once
// The default window icon, also the menu-bar icon: 32 × 32 pixels of 8-bit RGBA
// (4,096 bytes), fully opaque, a violet field with a white emblem (three rising
// bars on a base line) in the middle.
#include <array>
#include <cstddef>
#include <cstdint>

namespace ledgerlark::config {

inline constexpr std::size_t kIconSize = 32;
inline constexpr std::array<std::uint8_t, 3> kIconViolet = {0x6A, 0x3D, 0xE8};
inline constexpr std::array<std::uint8_t, 3> kIconWhite = {0xFF, 0xFF, 0xFF};

struct WindowIcon {
    std::size_t width;
    std::size_t height;
    std::array<std::uint8_t, kIconSize * kIconSize * 4> rgba;  // rows top to bottom
};

// True where the emblem covers pixel (x, y).
constexpr bool icon_emblem_at(std::size_t x, std::size_t y) {
    // A base line and three bars of rising height, centred in the square.
    if (y >= 23 && y <= 24 && x >= 7 && x <= 24) return true;
    if (x >= 8 && x <= 11 && y >= 16 && y <= 22) return true;
    if (x >= 14 && x <= 17 && y >= 12 && y <= 22) return true;
    if (x >= 20 && x <= 23 && y >= 7 && y <= 22) return true;
    return false;
}

constexpr WindowIcon make_window_icon() {
    WindowIcon icon{kIconSize, kIconSize, {}};
    for (std::size_t y = 0; y < kIconSize; ++y) {
        for (std::size_t x = 0; x < kIconSize; ++x) {
            const auto& colour = icon_emblem_at(x, y) ? kIconWhite : kIconViolet;
            const std::size_t i = (y * kIconSize + x) * 4;
            icon.rgba[i] = colour[0];
            icon.rgba[i + 1] = colour[1];
            icon.rgba[i + 2] = colour[2];
            icon.rgba[i + 3] = 0xFF;
        }
    }
    return icon;
}

inline constexpr WindowIcon kDefaultWindowIcon = make_window_icon();
static_assert(kDefaultWindowIcon.rgba.size() == 4096);

}  // namespace ledgerlark::config
