// Descriptor writes the vertex passes share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "prism/prism_buffer_uploader.hpp"
#include "rhi/rhi.h"

namespace Prism {

// A formatted binding through one of the slot's views; a slot without that
// view is bound without one.
inline void setFormatted(rhi::RenderDescriptorSet* set, std::uint32_t index, const BufferPair& pair, std::size_t view) {
    const rhi::RenderBufferFormattedView* formatted =
        view < pair.formattedViews.size() ? pair.formattedViews[view].get() : nullptr;
    set->setBuffer(index, pair.buffer.get(), 0, nullptr, formatted);
}

inline void setStructured(rhi::RenderDescriptorSet* set, std::uint32_t index, const rhi::RenderBuffer* buffer,
                          std::uint32_t stride) {
    const rhi::RenderBufferStructuredView view = {stride, 0};
    set->setBuffer(index, buffer, 0, &view);
}

}  // namespace Prism
