// Drawing raster descriptions on lavapipe: a table of cases, each a quad in
// its own 4 × 4 cell of one target over a filled colour and depth, drawn with
// whatever pipeline a test chooses per case (the specialised pipeline, a
// pipeline from generated shader text, or the ubershader's), with the
// records the raster shaders read (the framebuffer parameters' resolution
// scale is ResolutionScale); and the CPU reference of every cell.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "prism/interop.hpp"
#include "prism_framebuffer_renderer_sets.hpp"
#include "prism_raster_shader.hpp"
#include "prism_shader_library.hpp"
#include "raster_mode_bits.hpp"
#include "rhi_test_device.hpp"
#include "support/raster_reference.hpp"

namespace raster_test {

using raster_reference::Color;

// Combiner fields of one cycle: colour a, b, c, d, alpha a, b, c, d.
struct Cycle {
    uint32_t a, b, c, d, aa, ab, ac, ad;
};

// The two combiner words of a first and second cycle.
inline void combinerWords(const Cycle& first, const Cycle& second, uint32_t& ccL, uint32_t& ccH) {
    ccL = (first.a << 20) | (first.c << 15) | (first.aa << 12) | (first.ac << 9) | (second.a << 5) | second.c;
    ccH = (first.b << 28) | (second.b << 24) | (second.aa << 21) | (second.ac << 18) | (first.d << 15) | (first.ab << 12) |
          (first.ad << 9) | (second.d << 6) | (second.ab << 3) | second.ad;
}

struct PixelCase {
    std::string name;
    Prism::ShaderDescription description;
    Color prim, env, blendColor, fogColor;
    Color shadeFirst;   // the quad's first vertex (the provoking vertex of both triangles)
    Color shadeOthers;  // its other three vertices
    double primLodFraction = 0;
    // The chroma key's centre and scale and the conversion's K4 and K5 (as
    // the RDP stores them, 0-255), which combiner selectors read.
    double keyCenter[3] = {0, 0, 0};
    double keyScale[3] = {0, 0, 0};
    int32_t k4 = 0, k5 = 0;
    // The primitive colour's minimum level of detail (a fraction of one
    // level, in 32nds as the RDP stores it).
    double minLevel = 0;
    bool clockwise = false;  // front-facing
    double zLeft = 0.25, zRight = 0.25;
    // The quad's texture coordinates run from 0 to 2 × uvScale texels.
    double uvScale = 1.0;
    // The call's tiles; empty: two tiles of the 2 × 2 texture, point sampled.
    std::vector<interop::RDPTile> tiles;
    std::vector<interop::GPUTile> gpuTiles;
    // What the reference samples at pixel (x, y) of the cell (texels and LOD
    // fraction); empty: texel 0 from the 2 × 2 texture, two texels a pixel.
    std::function<void(uint32_t x, uint32_t y, raster_reference::Inputs&)> texels;
};

// The target's contents before the draws.
inline constexpr Color Memory = {0.2, 0.4, 0.6, 0.5};
inline constexpr double MemoryDepth = 0.5;

// The 2 × 2 texture (RGBA8), row by row.
inline constexpr uint8_t Texels[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 64}, {255, 255, 255, 0}};

// A 4 × 4 texture (RGBA8) in slot 1 of the game's textures, as a decoded
// texture at twice a tile's resolution would be.
inline constexpr uint8_t HiResTexels[16][4] = {
    {250, 10, 20, 255}, {10, 240, 30, 200}, {30, 20, 230, 150}, {220, 220, 40, 100},
    {200, 60, 10, 255}, {60, 190, 50, 210}, {50, 60, 180, 160}, {170, 170, 70, 110},
    {150, 90, 110, 255}, {90, 140, 120, 220}, {80, 90, 130, 170}, {120, 120, 100, 120},
    {100, 130, 160, 255}, {130, 100, 170, 230}, {140, 130, 90, 180}, {70, 70, 130, 130}};

// The texture-memory image in slot 0 of the texture-memory images: 4 KiB of
// bytes that differ from one another in every 8-byte word.
std::array<uint8_t, 4096> tmemBytes();

inline constexpr uint32_t CellSize = 4;

// The target's resolution scale in the framebuffer parameters (set 3):
// horizontal, vertical.
inline constexpr double ResolutionScale[2] = {1.0, 2.0};

// The expected cell of one case, CellSize × CellSize pixels, row by row.
std::vector<Color> referenceCell(const PixelCase& c);

class RasterGpuTest : public rhi_test::GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The pipeline to draw one case with.
    using PipelineFor = std::function<const rhi::RenderPipeline*(size_t caseIndex, const PixelCase&)>;

    // Draws every case into its cell of a target of the format and sample
    // count and returns the target's pixels as normalised values, row by row
    // (multisampled targets resolved).
    std::vector<Color> draw(const std::vector<PixelCase>& cases, rhi::RenderFormat format, uint32_t sampleCount,
                            const PipelineFor& pipelineFor) {
        return draw(cases, format, sampleCount, std::vector<PipelineFor>{pipelineFor});
    }
    // The same with several passes: every case is drawn with the pipeline of
    // each pass in turn, over what the previous passes left.
    std::vector<Color> draw(const std::vector<PixelCase>& cases, rhi::RenderFormat format, uint32_t sampleCount,
                            const std::vector<PipelineFor>& passes);

    // Checks every pixel of every case against the reference, within `lsb`
    // steps of the format.
    void expectReference(const std::vector<PixelCase>& cases, const std::vector<Color>& pixels, int bits, double lsb);

    // Checks two drawings of the same cases against each other.
    void expectSame(const std::vector<PixelCase>& cases, const std::vector<Color>& a, const std::vector<Color>& b, int bits,
                    double lsb);

    // Holds the two sampler sets (nothing else of the library is set up).
    std::unique_ptr<Prism::ShaderLibrary> library;
    std::unique_ptr<Prism::FramebufferRendererDescriptorCommonSet> commonSet;
    std::unique_ptr<rhi::RenderDescriptorSetBase> textureSet;
    std::unique_ptr<rhi::RenderPipelineLayout> layout;
    std::unique_ptr<rhi::RenderTexture> texture;
    std::unique_ptr<rhi::RenderTexture> hiResTexture;
    std::unique_ptr<rhi::RenderDescriptorSetBase> tmemSet;
    std::unique_ptr<rhi::RenderDescriptorSetBase> framebufferSet;
    std::unique_ptr<rhi::RenderTexture> tmemTexture;
    std::vector<std::unique_ptr<rhi::RenderBuffer>> buffers;
    static std::unique_ptr<Prism::OptimizerCacheSPIRV> optimizerCache;
};

}  // namespace raster_test
