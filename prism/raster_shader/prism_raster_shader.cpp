// Specialised raster shaders: the description's five words folded into the
// embedded specialisation-constant modules, and the pipeline made of them.
#include "prism_raster_shader.hpp"

#include <cstdio>

#include "prism_shader_blobs.h"

namespace Prism {

// The text of prism/shaders/shared/raster_params.hlsli, which every raster
// program includes first.
const char RenderParamsText[] =
    "       \n"
    "       \n"
    "uint select_uint(bool condition, uint trueCase, uint elseCase) { return condition ? trueCase : elseCase; }\n"
    "int select_int(bool condition, int trueCase, int elseCase) { return condition ? trueCase : elseCase; }\n"
    "typedef uint RenderFlags;\n"
    "struct RenderParams {\n"
    "    uint ccL;\n"
    "    uint ccH;\n"
    "    uint omL;\n"
    "    uint omH;\n"
    "    RenderFlags flags;\n"
    "};\n";

// sizeof counts the terminating zero, so one is taken off. An edit to the text above has to change
// this number as well, or the build stops.
static_assert(sizeof(RenderParamsText) - 1 == 356, "RenderParamsText is 356 bytes");

// Returns true if each of the six embedded modules parsed. One bad module costs only the
// descriptions that choose it: if VertexFlat fails, smooth-shaded descriptions still get their
// shaders.
bool OptimizerCacheSPIRV::initialize() {
    struct Module {
        Slot slot;
        const uint8_t* code;
        size_t size;
    };
    const Module modules[] = {
        {VertexSmooth, RasterVSSpecConstantBlobSPIRV, RasterVSSpecConstantBlobSPIRV_size},
        {VertexFlat, RasterVSSpecConstantFlatBlobSPIRV, RasterVSSpecConstantFlatBlobSPIRV_size},
        {PixelSmooth, RasterPSSpecConstantBlobSPIRV, RasterPSSpecConstantBlobSPIRV_size},
        {PixelSmoothMS, RasterPSSpecConstantMSBlobSPIRV, RasterPSSpecConstantMSBlobSPIRV_size},
        {PixelFlat, RasterPSSpecConstantFlatBlobSPIRV, RasterPSSpecConstantFlatBlobSPIRV_size},
        {PixelFlatMS, RasterPSSpecConstantFlatMSBlobSPIRV, RasterPSSpecConstantFlatMSBlobSPIRV_size},
    };
    bool parsed = true;
    for (const Module& module : modules) {
        // parseModule stands on the left of && so that it runs even after an earlier failure; the
        // other way round, the first bad module would leave the later slots unparsed.
        parsed = parseModule(module.slot, module.code, module.size) && parsed;
    }
    return parsed;
}

bool OptimizerCacheSPIRV::parseModule(Slot slot, const uint8_t* code, size_t size) {
    spvspec::Shader& shader = shaders[slot];
    if (!shader.parse(code, size, diagnostics)) {
        // Whatever a failed parse left behind is dropped, so that the RasterShader constructor
        // finds the empty instruction list it tests for.
        shader.clear();
        return false;
    }
    return true;
}

namespace {

// Each compilation thread's specialisation constants and output buffers,
// created on its first shader and reused (capacity kept) for every later one.
struct SpecializationScratch {
    std::vector<spvspec::SpecConstant> constants;
    std::vector<uint8_t> vertexWords;
    std::vector<uint8_t> pixelWords;
};

// Returns the calling thread's own scratch, so workers specialise without a lock. The five
// constants are made once per thread, each at the index equal to its id. Afterwards they still
// hold the previous shader's words, so a user has to overwrite all five.
SpecializationScratch& threadScratch() {
    thread_local SpecializationScratch scratch;
    if (scratch.constants.empty()) {
        for (uint32_t id = 0; id < 5; id++) {
            scratch.constants.emplace_back(id, std::vector<uint32_t>(1, 0u));
        }
    }
    return scratch;
}

}  // namespace

// Does the whole compilation on the calling thread: choose two modules, fold in the five words,
// create both shaders, then the pipeline. Each early return leaves pipeline null, which is how a
// failure shows. The parsed modules are only read, so several threads can share them.
RasterShader::RasterShader(rhi::RenderDevice* device, const ShaderDescription& shaderDescription,
                           const rhi::RenderPipelineLayout* pipelineLayout, rhi::RenderShaderFormat shaderFormat,
                           const rhi::RenderMultisampling& multisampling, const OptimizerCacheSPIRV* optimizerCache)
    : shaderDescription(shaderDescription), device(device) {
    if (shaderFormat != rhi::RenderShaderFormat::SPIRV || optimizerCache == nullptr) {
        return;
    }

    // Bit 3 of flags selects smooth shading; the sample count affects the pixel module alone.
    // Flags 0x8 with 4 samples gives VertexSmooth and PixelSmoothMS; flags 0 with 1 sample gives
    // VertexFlat and PixelFlat.
    const bool smoothShade = (shaderDescription.flags & (1u << 3)) != 0;
    const bool multisampled = multisampling.sampleCount > 1;
    const spvspec::Shader& vertexModule =
        optimizerCache->shaders[smoothShade ? OptimizerCacheSPIRV::VertexSmooth : OptimizerCacheSPIRV::VertexFlat];
    const spvspec::Shader& pixelModule = optimizerCache->shaders
        [smoothShade ? (multisampled ? OptimizerCacheSPIRV::PixelSmoothMS : OptimizerCacheSPIRV::PixelSmooth)
                     : (multisampled ? OptimizerCacheSPIRV::PixelFlatMS : OptimizerCacheSPIRV::PixelFlat)];

    SpecializationScratch& scratch = threadScratch();
    // The index is the specialisation constant id, and the om words come before the cc words here,
    // unlike in RenderParams. A swapped pair would still build but fold the wrong state into the
    // shader.
    scratch.constants[0].values[0] = shaderDescription.omL;
    scratch.constants[1].values[0] = shaderDescription.omH;
    scratch.constants[2].values[0] = shaderDescription.ccL;
    scratch.constants[3].values[0] = shaderDescription.ccH;
    scratch.constants[4].values[0] = shaderDescription.flags;

    // A module that did not parse or could not be specialised gives no
    // shader: its words are not valid SPIR-V and never reach the driver.
    spvspec::Options options;
    options.removeDeadCode = true;
    const uint32_t count = static_cast<uint32_t>(scratch.constants.size());
    if (vertexModule.instructions.empty() || pixelModule.instructions.empty() ||
        !spvspec::Optimizer::run(vertexModule, scratch.constants.data(), count, scratch.vertexWords, options,
                                 optimizerCache->diagnostics) ||
        !spvspec::Optimizer::run(pixelModule, scratch.constants.data(), count, scratch.pixelWords, options,
                                 optimizerCache->diagnostics)) {
        std::fprintf(stderr, "Unable to specialize the raster shader for the description with hash 0x%llX.\n",
                     static_cast<unsigned long long>(shaderDescription.hash()));
        return;
    }

    // The vectors hold bytes, so size() is the byte count. Both shader objects are local and
    // creation holds plain pointers to them, so they have to live until createPipeline returns.
    std::unique_ptr<rhi::RenderShader> vertexShader =
        device->createShader(scratch.vertexWords.data(), scratch.vertexWords.size(), "VSMain", rhi::RenderShaderFormat::SPIRV);
    std::unique_ptr<rhi::RenderShader> pixelShader =
        device->createShader(scratch.pixelWords.data(), scratch.pixelWords.size(), "PSMain", rhi::RenderShaderFormat::SPIRV);

    // pipelineCreationFor sets only the state read from the words, so the rest is filled in here.
    // specConstants stays empty because the values are already folded into the modules.
    PipelineCreation creation = pipelineCreationFor(shaderDescription);
    creation.device = device;
    creation.pipelineLayout = pipelineLayout;
    creation.vertexShader = vertexShader.get();
    creation.pixelShader = pixelShader.get();
    creation.multisampling = multisampling;
    pipeline = createPipeline(creation);
}

RasterShader::~RasterShader() = default;

// Writes a description's two entry points as HLSL text. The text from toShader has to declare rp,
// which getRenderParams returns. RasterVS and RasterPS are only declared, so their definitions
// have to be supplied before the text makes a program.
RasterShaderText RasterShader::generateShaderText(const ShaderDescription& description, bool spirv) {
    (void)spirv;
    const bool smoothShade = (description.flags & (1u << 3)) != 0;
    std::string common = RenderParamsText;
    common += "RenderParams getRenderParams() {";
    common += description.toShader();
    common += "; return rp; }\n";

    RasterShaderText text;
    text.vertexShader = common;
    text.vertexShader +=
        "void RasterVS(const RenderParams rp, float4 iPosition, float2 iUV, float4 iColor, out float4 oPosition, "
        "out float2 oUV, out float4 oSmoothColor, out float4 oFlatColor);\n"
        "void VSMain(in float4 iPosition : POSITION, in float2 iUV : TEXCOORD, in float4 iColor : COLOR, "
        "out float4 oPosition : SV_POSITION, out float2 oUV : TEXCOORD, out float4 oSmoothColor : COLOR0";
    // COLOR1 exists only for flat shading, and the pixel input below has to agree. With flags 0x8
    // neither stage has it and the flat colour is a local that is thrown away; with flags 0 both
    // have it.
    text.vertexShader += smoothShade ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    text.vertexShader +=
        " RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor); }\n";

    text.pixelShader = common;
    text.pixelShader +=
        "bool RasterPS(const RenderParams rp, float4 vertexPosition, float2 vertexUV, float4 vertexSmoothColor, "
        "float4 vertexFlatColor, bool dynamic, out float4 pixelColor, out float4 pixelAlpha);\n"
        "void PSMain(in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, "
        "in float4 vertexSmoothColor : COLOR0";
    if (!smoothShade) {
        text.pixelShader += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    }
    text.pixelShader += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    if (smoothShade) {
        text.pixelShader += "float4 vertexFlatColor = vertexSmoothColor;";
    }
    // The false argument is RasterPS's dynamic parameter. A false result discards the pixel. The
    // second target carries the alpha that pipelineDescFor blends with through SRC1_ALPHA.
    text.pixelShader +=
        " float4 resultColor; float4 resultAlpha;"
        " if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, vertexSmoothColor, vertexFlatColor, false, "
        "resultColor, resultAlpha)) { discard; }"
        " pixelColor = resultColor; pixelAlpha = resultAlpha; }\n";
    return text;
}

}  // namespace Prism
