/*
 * Builds the description of descriptor set 0 and, when given a device, the set itself. The
 * constructor adds ranges between begin and end in rising binding order and keeps the index each
 * builder call returns, so later writes can address a descriptor without knowing its place. The
 * bindings must agree with those the shaders declare.
 */
#include "prism_framebuffer_renderer_sets.hpp"

#include "prism_shader_library.hpp"

namespace Prism {

namespace {

// The nine wrap, mirror and clamp samplers of a set, in the set's order.
void addAddressModeSamplers(rhi::RenderDescriptorSetBuilder &builder, const SamplerSet &set, uint32_t firstBinding,
                            uint32_t &firstIndex) {
    const rhi::RenderSampler *samplers[] = {set.wrapWrap.get(),  set.wrapMirror.get(),  set.wrapClamp.get(),
                                            set.mirrorWrap.get(), set.mirrorMirror.get(), set.mirrorClamp.get(),
                                            set.clampWrap.get(), set.clampMirror.get(), set.clampClamp.get()};
    for (uint32_t i = 0; i < 9; i++) {
        const uint32_t index = builder.addImmutableSampler(firstBinding + i, &samplers[i]);
        // Only the first index is kept for the run of nine samplers. For the nearest set,
        // firstBinding 16 gives bindings 16 to 24, ending just below RtParams at 25; borderBorder
        // is left out.
        if (i == 0) {
            firstIndex = index;
        }
    }
}

} // namespace

FramebufferRendererDescriptorCommonSet::FramebufferRendererDescriptorCommonSet(const SamplerLibrary &samplerLibrary,
                                                                               bool rayTracing, rhi::RenderDevice *device) {
    begin();
    frParams = addConstantBuffer(1);
    instanceRDPParams = addStructuredBuffer(2);
    RDPTiles = addStructuredBuffer(3);
    GPUTiles = addStructuredBuffer(4);
    instanceRenderIndices = addStructuredBuffer(5);
    DynamicRenderParams = addStructuredBuffer(6);
    addAddressModeSamplers(*this, samplerLibrary.linear, 7, linearSamplers);
    addAddressModeSamplers(*this, samplerLibrary.nearest, 16, nearestSamplers);
    RtParams = addConstantBuffer(25);
    if (rayTracing) {
        accelerationStructure = addAccelerationStructure(26);
    }
    for (uint32_t i = 0; i < RaytracingBufferCount; i++) {
        raytracingBuffers[i] = addByteAddressBuffer(27 + i);
    }
    raytracingTexture = addTexture(67);
    end();
    if (device != nullptr) {
        create(device);
    }
}

} // namespace Prism
