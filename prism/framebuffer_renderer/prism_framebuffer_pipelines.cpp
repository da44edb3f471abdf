/*
 * Unwraps the pipeline objects held by the raster shader cache into plain pointers. The caller
 * owns none of them, so they must not be used once the cache's shaders are gone. A null answer
 * means there is no such shader or pipeline to draw with.
 */
#include "prism_framebuffer_pipelines.hpp"

#include "prism_raster_shader.hpp"
#include "prism_raster_shader_cache.hpp"
#include "prism_raster_shader_uber.hpp"

namespace Prism {

UberPipelines uberPipelines(const RasterShaderCache* cache) {
    UberPipelines out;
    // A null cache is treated like a cache without an ubershader, so the fields keep their null
    // defaults.
    const RasterShaderUber* uber = cache != nullptr ? cache->getGPUShaderUber() : nullptr;
    if (uber != nullptr) {
        out.layout = uber->pipelineLayout.get();
        out.ditherNoiseAdd = uber->postBlendDitherNoiseAddPipeline.get();
        out.ditherNoiseSub = uber->postBlendDitherNoiseSubPipeline.get();
        out.ditherNoiseSubNegative = uber->postBlendDitherNoiseSubNegativePipeline.get();
    }
    return out;
}

const rhi::RenderPipeline* specialisedPipeline(RasterShaderCache* cache, const std::uint32_t words[5]) {
    ShaderDescription description;
    description.ccL = words[0];
    description.ccH = words[1];
    description.omL = words[2];
    description.omH = words[3];
    description.flags = words[4];
    // Unlike the ubershader functions here, this one needs a non-null cache.
    const RasterShader* shader = cache->getGPUShader(description);
    return shader != nullptr ? shader->pipeline.get() : nullptr;
}

const rhi::RenderPipeline* uberPipeline(const RasterShaderCache* cache, bool depthTest, bool depthWrite, bool bit8) {
    const RasterShaderUber* uber = cache != nullptr ? cache->getGPUShaderUber() : nullptr;
    return uber != nullptr ? uber->getPipeline(depthTest, depthWrite, bit8) : nullptr;
}

const rhi::RenderInputSlot* rasterInputSlots() { return RasterInputSlots; }

}  // namespace Prism
