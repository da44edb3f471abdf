// Conversions between the console's colour and depth encodings and floats.
#pragma once

#include <cstdint>

#include "prism/hlslpp.hpp"

namespace Prism {

struct ColorConverter {
    struct RGBA16 {
        static std::uint16_t toRGBA(hlslpp::float4 color);
        static hlslpp::float4 toRGBAF(std::uint16_t color);
    };

    struct RGBA32 {
        static std::uint32_t toRGBA(hlslpp::float4 color);
        static hlslpp::float4 toRGBAF(std::uint32_t color);
    };

    struct D16 {
        static float toF(std::uint16_t depth);
    };
};

}  // namespace Prism
