// CPU reference of the console's framebuffer pixel formats, written from the
// hardware's definitions: 16-bit colour as 5-5-5-1, 32-bit colour as 8-8-8-8,
// and the 16-bit depth format (3-bit exponent, 11-bit mantissa, 2-bit delta)
// decompressed through the hardware's shift and offset table into an 18-bit
// depth.
#pragma once

#include <array>
#include <cstdint>

namespace test_support::framebuffer {

struct ReferenceColor {
    double r, g, b, a;
};

// A 5-bit channel widened to 8 bits by repeating its top bits.
inline double referenceChannel5(std::uint32_t v) { return double((v << 3) | (v >> 2)) / 255.0; }

inline ReferenceColor referenceRGBA16(std::uint16_t pixel) {
    return {referenceChannel5((pixel >> 11) & 31), referenceChannel5((pixel >> 6) & 31),
            referenceChannel5((pixel >> 1) & 31), (pixel & 1) ? 1.0 : 0.0};
}

inline ReferenceColor referenceRGBA32(std::uint32_t pixel) {
    return {double(pixel >> 24) / 255.0, double((pixel >> 16) & 0xFF) / 255.0, double((pixel >> 8) & 0xFF) / 255.0,
            double(pixel & 0xFF) / 255.0};
}

// The 18-bit depth a 16-bit depth pixel stands for.
inline std::uint32_t referenceDepth18(std::uint16_t pixel) {
    static constexpr std::array<std::uint32_t, 8> shift = {6, 5, 4, 3, 2, 1, 0, 0};
    static constexpr std::array<std::uint32_t, 8> offset = {0x00000, 0x20000, 0x30000, 0x38000,
                                                            0x3C000, 0x3E000, 0x3F000, 0x3F800};
    const std::uint32_t exponent = pixel >> 13;
    const std::uint32_t mantissa = (pixel >> 2) & 0x7FF;
    return (mantissa << shift[exponent]) + offset[exponent];
}

// Depth in 0-1.
inline double referenceDepth(std::uint16_t pixel) { return double(referenceDepth18(pixel)) / double(0x3FFFF); }

}  // namespace test_support::framebuffer
