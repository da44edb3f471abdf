// The emulated RDP: texture memory, images, tile descriptors, combiner,
// colour registers, other modes, scissor and the extended alignments. Most
// registers are stacks of sixteen entries whose top is the current value.
//
// The State owns the RDP and the draw-call building reads it, so the record
// lives with the State; the command decoders above call its operations.
#pragma once

#include <array>
#include <cstdint>

#include "prism/hlslpp.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_load_types.hpp"

namespace Prism {

class State;
struct GBI;

class RDP {
public:
    static constexpr int stackCapacity = 16;

    struct ColorImage {
        std::uint32_t address = 0;
        std::uint8_t fmt = 0;
        std::uint8_t siz = 0;
        std::uint16_t width = 0;
        bool changed = false;
    };

    struct DepthImage {
        std::uint32_t address = 0;
        bool changed = false;
    };

    struct OtherMode {
        std::uint32_t L = 0;
        std::uint32_t H = 0;
    };

    // Bits of `extendedFlags`.
    static constexpr std::uint32_t upscale2DBit = 0x1;
    static constexpr std::uint32_t trueBilerpMask = 0x6;
    static constexpr int trueBilerpShift = 1;
    static constexpr std::uint32_t scaleLODBit = 0x8;

    // Texture memory: byte i holds the console's byte i.
    std::array<std::uint8_t, 4096> TMEM{};
    LoadTexture texture;
    std::array<LoadTile, 8> tiles{};
    std::array<std::uint64_t, 8> tileReplacementHashes{};
    ColorImage colorImage;
    DepthImage depthImage;
    ExtendedAlignment rectAlign;
    ExtendedAlignment scissorAlign;
    std::uint8_t rectAspect = 0;
    std::array<std::uint16_t, stackCapacity> scissorLeftOrigins{};
    std::array<std::uint16_t, stackCapacity> scissorRightOrigins{};
    std::uint32_t extendedFlags = 0;
    std::array<LoadOperation, 512> loadOperationsTMEM{};
    GBI* gbi = nullptr;
    std::array<std::uint8_t, 256> commandWordLengths{};
    State* state = nullptr;
    OtherMode otherMode;
    std::array<std::uint64_t, stackCapacity> combineStack{};
    std::array<hlslpp::float4, stackCapacity> envColorStack{};
    std::array<hlslpp::float4, stackCapacity> primColorStack{};
    std::array<hlslpp::float4, stackCapacity> primLODStack{};
    std::array<hlslpp::float4, stackCapacity> primDepthStack{};
    std::array<hlslpp::float4, stackCapacity> blendColorStack{};
    std::array<hlslpp::float4, stackCapacity> fogColorStack{};
    std::array<std::uint32_t, stackCapacity> fillColorStack{};
    std::array<FixedRect, stackCapacity> scissorRectStack{};
    std::array<std::uint8_t, stackCapacity> scissorModeStack{};
    std::int32_t combineStackSize = 1;
    std::int32_t envColorStackSize = 1;
    std::int32_t primColorStackSize = 1;
    std::int32_t primDepthStackSize = 1;
    std::int32_t blendColorStackSize = 1;
    std::int32_t fogColorStackSize = 1;
    std::int32_t fillColorStackSize = 1;
    std::int32_t scissorStackSize = 1;
    std::array<std::int32_t, 6> convertK{};
    hlslpp::float4 keyCenter{};
    hlslpp::float4 keyScale{};

    // Every field zero, the alignments at their defaults, the command lengths
    // filled, then `reset`.
    explicit RDP(State* state);

    // Stacks back to one zero entry, the scissor to 2048 pixels square, the
    // extended settings to their defaults; TMEM, tiles, texture and images
    // are kept.
    void reset();
    // The extended settings back to their defaults.
    void clearExtended();
    // The address as the RDP keeps it: the low 24 bits, or without bit 31
    // when extended RDRAM is on and bit 31 is set.
    std::uint32_t maskAddress(std::uint32_t address) const;

    // The current entries.
    std::uint64_t combine() const { return combineStack[combineStackSize - 1]; }
    const hlslpp::float4& envColor() const { return envColorStack[envColorStackSize - 1]; }
    const hlslpp::float4& primColor() const { return primColorStack[primColorStackSize - 1]; }
    const hlslpp::float4& primLOD() const { return primLODStack[primColorStackSize - 1]; }
    const hlslpp::float4& primDepth() const { return primDepthStack[primDepthStackSize - 1]; }
    const hlslpp::float4& blendColor() const { return blendColorStack[blendColorStackSize - 1]; }
    const hlslpp::float4& fogColor() const { return fogColorStack[fogColorStackSize - 1]; }
    std::uint32_t fillColor() const { return fillColorStack[fillColorStackSize - 1]; }
    const FixedRect& scissorRect() const { return scissorRectStack[scissorStackSize - 1]; }
    std::uint8_t scissorMode() const { return scissorModeStack[scissorStackSize - 1]; }
    std::uint16_t scissorLeftOrigin() const { return scissorLeftOrigins[scissorStackSize - 1]; }
    std::uint16_t scissorRightOrigin() const { return scissorRightOrigins[scissorStackSize - 1]; }
};

}  // namespace Prism
