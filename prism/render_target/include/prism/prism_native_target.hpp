// A framebuffer's contents at the console's native resolution and pixel
// format on the GPU, moved both ways between guest memory and the scaled
// render targets:
//
// - copyFromRAM uploads rows of the framebuffer into a native buffer and
//   decodes them into a change (pixels plus a changed mask), comparing with the
//   previous native contents when there are some;
// - copyToNative encodes rows of a render target back into native pixels and
//   queues a read-back, which copyToRAM copies out once the worker has run.
//
// The bytes given and taken are the framebuffer's image with every 32-bit word
// in host order (the caller reverses the guest's words). A native target is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "prism/prism_framebuffer_changes.hpp"
#include "rhi/rhi.h"
#include "rhi/rhi_builders.h"

namespace Prism {

class RenderWorker;
struct RenderTarget;
struct ShaderLibrary;

struct NativeTarget {
    // One native image buffer of the history.
    struct ReadBuffer {
        std::unique_ptr<rhi::RenderBuffer> buffer;
        std::unique_ptr<rhi::RenderBuffer> uploadBuffer;
        std::unique_ptr<rhi::RenderBufferFormattedView> inputView;
        std::unique_ptr<rhi::RenderBufferFormattedView> currentView;
        std::unique_ptr<rhi::RenderBufferFormattedView> outputView;
        // New input (binding 1), current input (2), change count (3).
        std::unique_ptr<rhi::RenderDescriptorSetBase> descriptorSet;
        uint32_t size = 0;
        uint8_t inputViewSiz = 0;
        uint8_t currentViewSiz = 0;
        uint8_t outputViewSiz = 0;
    };

    // One read-back slot.
    struct WriteBuffer {
        // The native output buffer (binding 1).
        std::unique_ptr<rhi::RenderDescriptorSetBase> descriptorSet;
        std::unique_ptr<rhi::RenderBuffer> buffer;
        uint32_t size = 0;
    };

    std::unique_ptr<rhi::RenderBuffer> changeCountBuffer;
    std::unique_ptr<rhi::RenderBuffer> changeCountReadbackBuffer;
    std::unique_ptr<rhi::RenderDescriptorSetBase> changeCountSet;
    std::vector<ReadBuffer> readBuffers;
    std::vector<WriteBuffer> writeBuffers;
    uint32_t readBufferCount = 0;
    uint32_t writeBufferCount = 0;
    uint32_t writeBufferReadIndex = 0;

    NativeTarget() = default;
    ~NativeTarget();
    NativeTarget(const NativeTarget&) = delete;
    NativeTarget& operator=(const NativeTarget&) = delete;

    // The typed-buffer element of pixel size `siz`: 8-bit for 4 and 8 bits,
    // 16-bit, 32-bit; UNKNOWN past 3.
    static rhi::RenderFormat getBufferFormat(uint8_t siz);
    // Bytes of a width x height image of pixel size `siz`.
    static uint32_t getNativeSize(uint32_t width, uint32_t height, uint8_t siz);

    void createReadBuffer(RenderWorker* worker, ReadBuffer& readBuffer, uint32_t size);

    // Decodes `rowCount` rows of `width` pixels at `bytes` into `change`.
    // Returns the pixels written: width x rowCount for a full decode (the
    // first of a history window, or `fullChange`), else the pixels that differ
    // from the previous contents, read back after executing and waiting for
    // the worker's list (which is begun again). With no pixels nothing is
    // recorded and the history does not advance.
    uint32_t copyFromRAM(RenderWorker* worker, FramebufferChange& change, uint32_t width, uint32_t rowCount,
                         uint32_t rowStart, uint8_t siz, uint8_t fmt, const uint8_t* bytes, bool fullChange,
                         const ShaderLibrary* shaderLibrary);

    // Encodes rows [rowStart, rowEnd) of `target` and queues their read-back
    // in the next read-back slot. An empty range takes its slot, so that the
    // copyToRAM calls stay in step, and records nothing.
    void copyToNative(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t rowStart, uint32_t rowEnd,
                      uint8_t siz, uint8_t fmt, uint32_t ditherPattern, uint32_t ditherRandomSeed,
                      const ShaderLibrary* shaderLibrary);

    // Copies rows [rowStart, rowEnd) of the next read-back slot to `dst`,
    // which points at the first of them, up to the end of the last 32-bit
    // word they reach into (`dst` must hold the rows' bytes rounded up to
    // whole words). Once per copyToNative of the window, in the same order,
    // after the worker has run.
    void copyToRAM(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, uint8_t* dst);

    // Starts a new history window: the latest contents move to the front.
    void resetBufferHistory();
};

} // namespace Prism
