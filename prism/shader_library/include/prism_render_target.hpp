// The GPU image of one guest framebuffer. For now only its formats: every
// colour render target uses colorBufferFormat, every depth render target
// depthBufferFormat.
#pragma once

#include "rhi/rhi_types.h"

namespace Prism {

class RenderTarget {
public:
    // R16G16B16A16_UNORM with HDR colour, R8G8B8A8_UNORM without.
    static rhi::RenderFormat colorBufferFormat(bool usesHDR);
    // Always D32_FLOAT.
    static rhi::RenderFormat depthBufferFormat();
};

} // namespace Prism
