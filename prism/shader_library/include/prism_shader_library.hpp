// The renderer's fixed GPU programs: two sampler sets and, for every fixed
// pass, a pipeline with its own pipeline layout, built from the SPIR-V modules
// embedded in the program. Built on the graphics thread before any reader
// exists; afterwards every renderer thread only reads the members.
#pragma once

#include <memory>

#include "rhi/rhi.h"

namespace Prism {

// Ten samplers named by their U then V address mode.
struct SamplerSet {
    std::unique_ptr<rhi::RenderSampler> wrapWrap;
    std::unique_ptr<rhi::RenderSampler> wrapMirror;
    std::unique_ptr<rhi::RenderSampler> wrapClamp;
    std::unique_ptr<rhi::RenderSampler> mirrorWrap;
    std::unique_ptr<rhi::RenderSampler> mirrorMirror;
    std::unique_ptr<rhi::RenderSampler> mirrorClamp;
    std::unique_ptr<rhi::RenderSampler> clampWrap;
    std::unique_ptr<rhi::RenderSampler> clampMirror;
    std::unique_ptr<rhi::RenderSampler> clampClamp;
    std::unique_ptr<rhi::RenderSampler> borderBorder;
};

struct SamplerLibrary {
    SamplerSet linear;
    SamplerSet nearest;
};

// A pipeline and the layout it was built with; both null until the set-up
// function that owns the record has run.
struct ShaderRecord {
    std::unique_ptr<rhi::RenderPipeline> pipeline;
    std::unique_ptr<rhi::RenderPipelineLayout> pipelineLayout;
};

// Members are released in reverse declaration order: the records from
// videoInterfacePixel back to bicubicScaling (each layout before its
// pipeline), then the nearest and the linear samplers, which the layouts name
// as immutable samplers.
struct ShaderLibrary {
    SamplerLibrary samplerLibrary;
    // Colour render targets use the 16-bit colour format.
    bool usesHDR = false;
    // Multisampled targets are resolved by the GPU's resolve operation rather
    // than by drawing with textureResolve. Kept for the readers only.
    bool usesHardwareResolve = false;
    ShaderRecord bicubicScaling;
    ShaderRecord boxFilter;
    ShaderRecord compose;
    ShaderRecord debug;
    ShaderRecord fbChangesClear;
    ShaderRecord fbChangesDrawColor;
    ShaderRecord fbChangesDrawDepth;
    ShaderRecord fbReadAnyChanges;
    ShaderRecord fbReadAnyFull;
    ShaderRecord fbReinterpret;
    ShaderRecord fbWriteColor;
    ShaderRecord fbWriteDepth;
    ShaderRecord fbWriteDepthMS;
    ShaderRecord gaussianFilterRGB3x3;
    ShaderRecord histogramAverage;
    ShaderRecord histogramClear;
    ShaderRecord histogramSet;
    ShaderRecord idle;
    ShaderRecord luminanceHistogram;
    ShaderRecord postProcess;
    ShaderRecord rspModify;
    ShaderRecord rspProcess;
    ShaderRecord rspSmoothNormal;
    ShaderRecord rspVertexTestZ;
    ShaderRecord rspVertexTestZMS;
    ShaderRecord rspWorld;
    ShaderRecord rtCopyColorToDepth;
    ShaderRecord rtCopyDepthToColor;
    ShaderRecord rtCopyColorToDepthMS;
    ShaderRecord rtCopyDepthToColorMS;
    ShaderRecord textureDecode;
    ShaderRecord textureCopy;
    ShaderRecord textureResolve;
    ShaderRecord videoInterfaceLinear;
    ShaderRecord videoInterfaceNearest;
    ShaderRecord videoInterfacePixel;

    // Stores the two flags; every pointer stays null. No GPU work.
    ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary &) = delete;
    ShaderLibrary &operator=(const ShaderLibrary &) = delete;

    // Both sampler sets and every pass that does not depend on multisampling.
    // Called once, right after construction.
    void setupCommonShaders(rhi::RenderInterface *renderInterface, rhi::RenderDevice *device);

    // The passes that depend on the sample count, for the given record; called
    // after setupCommonShaders and again whenever the sample count changes,
    // while no other thread uses the library.
    void setupMultisamplingShaders(rhi::RenderInterface *renderInterface, rhi::RenderDevice *device,
                                   const rhi::RenderMultisampling &multisampling);
};

} // namespace Prism
