// Specialised raster shaders: one graphics pipeline per shader description,
// whose vertex and pixel shaders are the embedded specialisation-constant
// raster modules with the description's five words folded in by the SPIR-V
// respecialiser, and whose fixed-function state (blending, depth, culling,
// depth clipping, colour format) follows the same description. Also the
// vertex-input tables of every raster pipeline, the parsed modules the
// compilation threads share, the renderer's multisampling pattern and the
// readable shader text of a description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prism_shader_common.hpp"
#include "rhi/rhi.h"
#include "spvspec/spirv_specializer.hpp"

namespace Prism {

// Every input of one raster pipeline. Borrows the layout and the shaders.
struct PipelineCreation {
    rhi::RenderDevice* device = nullptr;
    const rhi::RenderPipelineLayout* pipelineLayout = nullptr;
    const rhi::RenderShader* vertexShader = nullptr;
    const rhi::RenderShader* pixelShader = nullptr;
    bool alphaBlend = false;  // dual-source blend of colour and framebuffer
    bool culling = false;     // cull front faces
    bool NoN = false;         // no depth clipping
    bool zCmp = false;        // depth test
    bool zUpd = false;        // depth write
    bool cvgAdd = false;      // add the framebuffer's alpha to the written alpha
    bool usesHDR = false;     // colour target in the HDR format
    std::vector<rhi::RenderSpecConstant> specConstants;
    rhi::RenderMultisampling multisampling;
};

// The readable shader texts of one description (renderer debugger).
struct RasterShaderText {
    std::string vertexShader;
    std::string pixelShader;
};

// Vertex input of every raster pipeline: positions, texture coordinates and
// colours from three vertex buffers, one attribute each.
extern const rhi::RenderInputSlot RasterInputSlots[3];
extern const rhi::RenderInputElement RasterInputElements[3];

// The HLSL text declaring RenderParams, its select helpers and RenderFlags
// (356 bytes); both generated shader texts start with it.
extern const char RenderParamsText[];

// The parsed specialisation-constant raster modules, filled once per set-up
// and then only read, by every compilation thread at once.
struct OptimizerCacheSPIRV {
    enum Slot : uint32_t {
        VertexSmooth = 0,
        VertexFlat = 1,
        PixelSmooth = 2,
        PixelSmoothMS = 3,
        PixelFlat = 8,
        PixelFlatMS = 9,
        SlotCount = 10,
    };

    // Slots 4 to 7 stay empty.
    spvspec::Shader shaders[SlotCount];

    // Where the parser's and the specialiser's refusals go, one line per
    // call; dropped while empty. Set only while nothing parses or compiles:
    // the compilation threads call it at once.
    spvspec::DiagnosticSink diagnostics;

    // Parses the six embedded modules into their slots, each slot cleared
    // first (so a second call parses again). A module that fails to parse
    // leaves its slot empty (no instructions); the result is true when all
    // six parsed.
    bool initialize();
    // Parses one module into a slot the same way; false when it fails, after
    // the parser's reasons went to `diagnostics`.
    bool parseModule(Slot slot, const uint8_t* code, size_t size);
};

class RasterShader {
public:
    ShaderDescription shaderDescription;
    rhi::RenderDevice* device = nullptr;
    // Empty when the shaders could not be specialised or the device could
    // not create the pipeline; the draws then stay on the ubershader.
    std::unique_ptr<rhi::RenderPipeline> pipeline;

    // Specialises the vertex and pixel modules for the description and
    // creates the pipeline. Runs on the shader cache's compilation threads,
    // several at once; each thread keeps its own scratch buffers.
    RasterShader(rhi::RenderDevice* device, const ShaderDescription& shaderDescription,
                 const rhi::RenderPipelineLayout* pipelineLayout, rhi::RenderShaderFormat shaderFormat,
                 const rhi::RenderMultisampling& multisampling, const OptimizerCacheSPIRV* optimizerCache);
    ~RasterShader();
    RasterShader(const RasterShader&) = delete;
    RasterShader& operator=(const RasterShader&) = delete;

    // The fixed-function state a description asks for, without the device,
    // layout, shaders and multisampling (left at their defaults).
    static PipelineCreation pipelineCreationFor(const ShaderDescription& description);

    // Creates the pipeline of one creation record; empty when the device
    // fails. Shares nothing, so any number of threads may call it at once.
    static std::unique_ptr<rhi::RenderPipeline> createPipeline(const PipelineCreation& creation);

    // The graphics pipeline description createPipeline hands to the device.
    static rhi::RenderGraphicsPipelineDesc pipelineDescFor(const PipelineCreation& creation);

    // The renderer's sample pattern for a sample count: one sample without
    // programmable sample locations, otherwise the count with fixed
    // locations for 2, 4 and 8 samples.
    static rhi::RenderMultisampling generateMultisamplingPattern(uint32_t sampleCount, bool sampleLocationsSupported);

    // Readable HLSL of the specialised vertex and pixel entry points of a
    // description; the flag does not change the result.
    static RasterShaderText generateShaderText(const ShaderDescription& description, bool spirv);
};

}  // namespace Prism
