/*
 * Holds the platform-independent parts of the window code: reading and saving an Image, and the
 * depth-first walk built on childrenOf.
 */
#include "HostWindow.h"

#include <cstdio>

namespace kxhost {

std::uint32_t Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    // Three bytes per pixel, row after row: for width 4, (1, 2) starts at (2 * 4 + 1) * 3 = 27.
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (static_cast<std::uint32_t>(rgb[i]) << 16) | (static_cast<std::uint32_t>(rgb[i + 1]) << 8) | rgb[i + 2];
}

bool Image::savePpm(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    // The file is closed even after a short write; either failure gives false.
    return std::fclose(f) == 0 && ok;
}

std::vector<WindowHandle> HostWindow::descendantsOf(WindowHandle window) {
    std::vector<WindowHandle> all;
    // Each child comes right before its own subtree, in childrenOf's order.
    for (WindowHandle child : childrenOf(window)) {
        all.push_back(child);
        for (WindowHandle below : descendantsOf(child)) all.push_back(below);
    }
    return all;
}

}  // namespace kxhost
