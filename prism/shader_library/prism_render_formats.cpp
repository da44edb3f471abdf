/*
 * Maps the HDR flag to a colour target format and fixes the depth format.
 */
#include "prism_render_formats.hpp"

namespace Prism {

rhi::RenderFormat colorBufferFormat(bool usesHDR) {
    return usesHDR ? rhi::RenderFormat::R16G16B16A16_UNORM : rhi::RenderFormat::R8G8B8A8_UNORM;
}

rhi::RenderFormat depthBufferFormat() { return rhi::RenderFormat::D32_FLOAT; }

} // namespace Prism
