/*
 * Turns draw-call state into forms other code can use: a test on a rectangle's texture steps,
 * printable attribute names, formatted warning text, and conversions between float colours or
 * depth and packed 16- and 32-bit values. The functions share no state. Both colour packers
 * quantise through toByte, so they treat out-of-range input alike.
 */
#include "prism/prism_draw_call.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "prism/prism_color_converter.hpp"
#include "prism/prism_command_warning.hpp"

namespace Prism {

// Signs are ignored, so steps of -1024 pass too, but both axes must match.
bool DrawCall::identityRectScale() const {
    return std::abs(rectDsdx) == 1024 && std::abs(rectDtdy) == 1024;
}

const char* DrawCall::attributeName(DrawAttribute attribute) {
    switch (attribute) {
    case DrawAttribute::Zero: return "Zero";
    case DrawAttribute::UID: return "UID";
    case DrawAttribute::Tris: return "Tris";
    case DrawAttribute::Scissor: return "Scissor";
    case DrawAttribute::Combine: return "Combine";
    case DrawAttribute::Texture: return "Texture";
    case DrawAttribute::OtherMode: return "OtherMode";
    case DrawAttribute::GeometryMode: return "GeometryMode";
    case DrawAttribute::PrimColor: return "PrimColor";
    case DrawAttribute::EnvColor: return "EnvColor";
    case DrawAttribute::FogColor: return "FogColor";
    case DrawAttribute::FillColor: return "FillColor";
    case DrawAttribute::BlendColor: return "BlendColor";
    case DrawAttribute::Lights: return "Lights";
    case DrawAttribute::Extended: return "Extended";
    default: return "Unknown";
    }
}

CommandWarning CommandWarning::format(const char* format, ...) {
    CommandWarning warning;
    va_list arguments;
    va_start(arguments, format);
    // The measuring pass uses up its argument list, so it gets a copy and the original stays fresh
    // for the second pass.
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // An encoding error (negative length) or empty result leaves the message empty.
    if (length > 0) {
        warning.message.resize(std::size_t(length));
        std::vsnprintf(warning.message.data(), std::size_t(length) + 1, format, arguments);
    }
    va_end(arguments);
    return warning;
}

namespace {

// x × 255 clamped to 0-255 and made whole: a fraction above one half goes up.
std::uint32_t toByte(float x) {
    float v = x * 255.0f;
    // Written as a negated test so that NaN also returns 0 and never reaches the integer cast.
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 255.0f) {
        return 255;
    }
    const float whole = float(std::uint32_t(v));
    return std::uint32_t(whole) + ((v - whole) > 0.5f ? 1 : 0);
}

float fromByte(std::uint32_t v) { return float(v & 0xFF) / 255.0f; }

}  // namespace

std::uint16_t ColorConverter::RGBA16::toRGBA(hlslpp::float4 color) {
    const std::uint32_t r = toByte(color.x) >> 3;
    const std::uint32_t g = toByte(color.y) >> 3;
    const std::uint32_t b = toByte(color.z) >> 3;
    // Alpha keeps one bit: any value that rounds to a nonzero byte becomes opaque.
    const std::uint32_t a = toByte(color.w) != 0 ? 1 : 0;
    return std::uint16_t((r << 11) | (g << 6) | (b << 1) | a);
}

hlslpp::float4 ColorConverter::RGBA16::toRGBAF(std::uint16_t color) {
    // Repeating the top bits at the bottom spans the full range: 31 gives 248 | 7 = 255, and 0
    // stays 0.
    auto channel = [](std::uint32_t v) { return float((v << 3) | (v >> 2)) / 255.0f; };
    return {channel((color >> 11) & 0x1F), channel((color >> 6) & 0x1F), channel((color >> 1) & 0x1F),
            (color & 1) ? 1.0f : 0.0f};
}

std::uint32_t ColorConverter::RGBA32::toRGBA(hlslpp::float4 color) {
    return (toByte(color.x) << 24) | (toByte(color.y) << 16) | (toByte(color.z) << 8) | toByte(color.w);
}

hlslpp::float4 ColorConverter::RGBA32::toRGBAF(std::uint32_t color) {
    return {fromByte(color >> 24), fromByte(color >> 16), fromByte(color >> 8), fromByte(color)};
}

float ColorConverter::D16::toF(std::uint16_t depth) {
    const std::uint32_t e = depth >> 13;
    const std::uint32_t m = (depth >> 2) & 0x7FF;
    // Exponents 6 and 7 both use an unshifted mantissa. The segments join without gaps: 0 decodes
    // to 0, 0x2000 to 131072, and 0xFFFC to 2047 - 2048 + 262144 = 262143, which is 1.0.
    const std::uint32_t shift = depth < 0xE000 ? e : 6;
    const std::int64_t value = (std::int64_t(m) << (6 - shift)) - (0x40000 >> e) + 0x40000;
    return float(value) / 262143.0f;
}

}  // namespace Prism
