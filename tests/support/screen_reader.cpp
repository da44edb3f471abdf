/*
 * Reads a rectangle of the X root window into packed RGB bytes. One connection, opened on
 * construction and closed on destruction, serves the captures; if it could not be opened, they
 * return an empty vector. Each pixel becomes one integer, which the image's own colour masks split
 * into channels.
 */
#include "support/screen_reader.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A channel of a TrueColor pixel scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    // A zero mask would keep the loop below running forever.
    if (mask == 0) return 0;
    // Once shifted down, the mask is also the channel's maximum: 0xF800 becomes 31, so a value of
    // 16 gives 16 * 255 / 31 = 131.
    while ((mask & 1) == 0) {
        mask >>= 1;
        pixel >>= 1;
    }
    return std::uint8_t((pixel & mask) * 255 / mask);
}

}  // namespace

ScreenReader::ScreenReader() : display(XOpenDisplay(nullptr)) {}

ScreenReader::~ScreenReader() {
    if (display != nullptr) XCloseDisplay(static_cast<Display*>(display));
}

std::vector<std::uint8_t> ScreenReader::capture(int x0, int y0, int width, int height) const {
    if (display == nullptr) return {};
    Display* d = static_cast<Display*>(display);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x0, y0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
    std::uint8_t* out = rgb.data();
    // Only this layout matches the four-byte assembly below; others go through XGetPixel.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by bytes_per_line because they may be padded.
        const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(y) * image->bytes_per_line;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + 4 * std::size_t(x);
            const unsigned long pixel = direct ? (unsigned long)p[0] | (unsigned long)p[1] << 8 |
                                                     (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24
                                               : XGetPixel(image, x, y);
            *out++ = channel(pixel, image->red_mask);
            *out++ = channel(pixel, image->green_mask);
            *out++ = channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return rgb;
}
