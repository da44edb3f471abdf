// The formats of the renderer's render targets: every colour target, and every
// pipeline that draws into one, uses colorBufferFormat; every depth target
// depthBufferFormat.
#pragma once

#include "rhi/rhi_types.h"

namespace Prism {

// R16G16B16A16_UNORM with HDR colour, R8G8B8A8_UNORM without.
rhi::RenderFormat colorBufferFormat(bool usesHDR);
// Always D32_FLOAT.
rhi::RenderFormat depthBufferFormat();

} // namespace Prism
