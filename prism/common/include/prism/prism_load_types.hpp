// Texture descriptors and recorded texture-memory loads, shared by the RDP,
// the draw calls and the workload.
#pragma once

#include <climits>
#include <cstdint>

namespace Prism {

// A tile descriptor.
struct LoadTile {
    std::uint8_t fmt = 0;
    std::uint8_t siz = 0;
    std::uint16_t line = 0;
    std::uint16_t tmem = 0;
    std::uint8_t palette = 0;
    std::uint8_t cms = 0;
    std::uint8_t cmt = 0;
    std::uint8_t masks = 0;
    std::uint8_t maskt = 0;
    std::uint8_t shifts = 0;
    std::uint8_t shiftt = 0;
    std::uint16_t uls = 0;
    std::uint16_t ult = 0;
    std::uint16_t lrs = 0;
    std::uint16_t lrt = 0;

    friend bool operator==(const LoadTile&, const LoadTile&) = default;
};

// A texture image.
struct LoadTexture {
    std::uint32_t address = 0;
    std::uint8_t fmt = 0;
    std::uint8_t siz = 0;
    std::uint16_t width = 0;

    friend bool operator==(const LoadTexture&, const LoadTexture&) = default;
};

// One recorded texture-memory load.
struct LoadOperation {
    enum class Type : std::uint32_t { Tile = 0, Block = 1, TLUT = 2 };

    struct Command {
        std::uint8_t tile = 0;
        std::uint16_t uls = 0;
        std::uint16_t ult = 0;
        std::uint16_t lrs = 0;
        std::uint16_t lrt = 0;

        friend bool operator==(const Command&, const Command&) = default;
    };

    Type type = Type::Tile;
    LoadTile tile;
    LoadTexture texture;
    Command command;

    friend bool operator==(const LoadOperation&, const LoadOperation&) = default;
};

// The extended alignment of rectangles, scissors and viewports (10.2 units).
struct ExtendedAlignment {
    std::uint16_t leftOrigin = 0x800;
    std::uint16_t rightOrigin = 0x800;
    std::int32_t leftOffset = 0;
    std::int32_t topOffset = 0;
    std::int32_t rightOffset = 0;
    std::int32_t bottomOffset = 0;
    std::int32_t leftBound = INT_MIN;
    std::int32_t topBound = INT_MIN;
    std::int32_t rightBound = INT_MAX;
    std::int32_t bottomBound = INT_MAX;

    friend bool operator==(const ExtendedAlignment&, const ExtendedAlignment&) = default;
};

}  // namespace Prism
