// Build-time tool: writes the compiled-in window icon as a PNG file, the
// application icon that `cmake --install` puts in the hicolor theme.
//   write_icon_png <output.png>
#include <cairo.h>

#include <cstdio>

#include "config/window_icon.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_icon_png <output.png>\n");
        return 2;
    }
    const auto& icon = ledgerlark::config::kDefaultWindowIcon;
    const int w = static_cast<int>(icon.width);
    const int h = static_cast<int>(icon.height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            const auto* p = &icon.rgba[static_cast<std::size_t>((y * w + x) * 4)];
            // Cairo wants premultiplied ARGB in native order; the icon is opaque.
            const std::uint32_t a = p[3];
            row[x] = (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
        }
    }
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, argv[1]);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "write_icon_png: %s\n", cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
