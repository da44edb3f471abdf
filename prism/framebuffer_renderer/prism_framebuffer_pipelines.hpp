// The framebuffer renderer's view of the raster shader cache. The cache's
// headers declare their own shader-description record, so the recording
// reaches them only through these functions and their own source file.
#pragma once

#include <cstdint>

#include "rhi/rhi.h"

namespace Prism {

class RasterShaderCache;

// The pipeline layout and the three dither-noise pipelines of the cache's
// ubershader; all null without one.
struct UberPipelines {
    const rhi::RenderPipelineLayout* layout = nullptr;
    const rhi::RenderPipeline* ditherNoiseAdd = nullptr;
    const rhi::RenderPipeline* ditherNoiseSub = nullptr;
    const rhi::RenderPipeline* ditherNoiseSubNegative = nullptr;
};
UberPipelines uberPipelines(const RasterShaderCache* cache);

// The specialised pipeline of a description (the five words in order), or
// null when the cache has none ready.
const rhi::RenderPipeline* specialisedPipeline(RasterShaderCache* cache, const std::uint32_t words[5]);

// One of the ubershader's eight pipelines; null without an ubershader.
const rhi::RenderPipeline* uberPipeline(const RasterShaderCache* cache, bool depthTest, bool depthWrite, bool bit8);

// The vertex input of every raster pipeline (three slots).
const rhi::RenderInputSlot* rasterInputSlots();

}  // namespace Prism
