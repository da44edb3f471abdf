// Descriptor sets of the framebuffer renderer that the shader library also
// describes in its layouts.
#pragma once

#include <cstdint>

#include "rhi/rhi_builders.h"

namespace Prism {

struct SamplerLibrary;

// Set 0 of the raster pipelines (and of the debug pass). Bindings:
//   1 constant buffer FrParams; 2 to 6 structured buffers instanceRDPParams,
//   RDPTiles, GPUTiles, instanceRenderIndices, DynamicRenderParams;
//   7 to 15 the wrap/mirror/clamp samplers of the linear set and 16 to 24 those
//   of the nearest set, immutable, in the sampler set's order;
//   25 constant buffer RtParams; 26 acceleration structure, declared only with
//   ray tracing; 27 to 66 byte-address buffers; 67 one texture.
// Binding 0 is not declared. Each member holds its binding's descriptor index
// (accelerationStructure reads 0 when binding 26 is not declared).
struct FramebufferRendererDescriptorCommonSet : rhi::RenderDescriptorSetBase {
    static constexpr uint32_t RaytracingBufferCount = 40;

    uint32_t frParams = 0;
    uint32_t instanceRDPParams = 0;
    uint32_t RDPTiles = 0;
    uint32_t GPUTiles = 0;
    uint32_t instanceRenderIndices = 0;
    uint32_t DynamicRenderParams = 0;
    uint32_t linearSamplers = 0;
    uint32_t nearestSamplers = 0;
    uint32_t RtParams = 0;
    uint32_t accelerationStructure = 0;
    uint32_t raytracingBuffers[RaytracingBufferCount] = {};
    uint32_t raytracingTexture = 0;

    // Describes the set from the library's samplers; creates it on device
    // unless device is null (then only the description is used).
    FramebufferRendererDescriptorCommonSet(const SamplerLibrary &samplerLibrary, bool rayTracing, rhi::RenderDevice *device);
};

} // namespace Prism
