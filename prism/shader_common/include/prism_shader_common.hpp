// The key of one specialised raster shader: the part of a draw's RDP state
// that the raster vertex and pixel shaders depend on, as five 32-bit words.
// The same words are the specialisation constants of the specialised shaders
// and the per-draw RenderParams the ubershader reads, so every raster shader
// reads them the same way.
#pragma once

#include <cstdint>
#include <string>

namespace Prism {

struct ShaderDescription {
    uint32_t ccL = 0;    // low word of the RDP set-combine command
    uint32_t ccH = 0;    // high word of the RDP set-combine command
    uint32_t omL = 0;    // low word of the RDP other modes
    uint32_t omH = 0;    // high word of the RDP other modes
    uint32_t flags = 0;  // the renderer's packed render flags of the draw

    // XXH3 (64 bits, seed 0) of the five words laid end to end, 20 bytes in
    // host byte order. The shader cache knows shaders by this value alone.
    uint64_t hash() const;

    // HLSL statements declaring `RenderParams rp` and assigning the five
    // words as unsigned decimal numbers: omL, omH, ccL, ccH with a U suffix,
    // then flags without one.
    std::string toShader() const;

    // Kept for the callers: every bit of the description is significant.
    void maskUnusedParameters();

    friend bool operator==(const ShaderDescription&, const ShaderDescription&) = default;
};

static_assert(sizeof(ShaderDescription) == 20, "the description is hashed as its 20 bytes");

}  // namespace Prism
