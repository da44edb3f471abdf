/*
 * Moves framebuffer pixels between guest memory and the GPU through a history of native image
 * buffers. copyFromRAM uploads into a new history entry and decodes it, comparing with the entry
 * before it when there is one; copyToNative encodes a render target into the latest entry, so a
 * later upload is compared with what was drawn. Each copyToNative also takes a read-back slot, and
 * copyToRAM consumes the slots in the same order once the worker has run. resetBufferHistory
 * rewinds the slots and keeps the latest contents as the base of the next window.
 */
#include "prism/prism_native_target.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "prism/prism_render_target.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism_shader_library.hpp"

namespace Prism {

namespace {

// Push constants shared by the decode and encode passes: nine 32-bit words, 36 bytes. The flag is
// a full word as well, so there is no padding; a change of order or size must be made in the
// shaders too.
struct FbCommonCB {
    uint32_t offset[2];
    uint32_t resolution[2];
    uint32_t fmt;
    uint32_t siz;
    uint32_t ditherPattern;
    uint32_t ditherRandomSeed;
    uint32_t usesHDR;
};
static_assert(sizeof(FbCommonCB) == 36);

// The `fmt` value that selects the depth encoders in copyToNative; any other value goes to the
// colour encoder.
constexpr uint8_t DepthFormat = 5;

// A pixel takes 4 << siz bits, so width << siz counts half bytes and the shift right turns them
// into bytes. 320 pixels of siz 2 give 1280 half bytes, or 640 bytes.
uint32_t rowBytesOf(uint32_t width, uint8_t siz) { return (width << siz) >> 1; }

// Rounds up so that a partial group is still dispatched: 320 pixels need 40 groups of eight, 321
// need 41.
uint32_t groups(uint32_t size) { return (size + 7) / 8; }

} // namespace

NativeTarget::~NativeTarget() {
    // The sets and views go before the buffers they name.
    writeBuffers.clear();
    // The write slots' sets name buffers and views held here, so the slots go first. The sets in
    // here name the change count buffer, which therefore goes later.
    readBuffers.clear();
    changeCountSet.reset();
    changeCountReadbackBuffer.reset();
    changeCountBuffer.reset();
}

rhi::RenderFormat NativeTarget::getBufferFormat(uint8_t siz) {
    switch (siz) {
    case 0:
    case 1: return rhi::RenderFormat::R8_UINT;
    case 2: return rhi::RenderFormat::R16_UINT;
    case 3: return rhi::RenderFormat::R32_UINT;
    default: return rhi::RenderFormat::UNKNOWN;
    }
}

uint32_t NativeTarget::getNativeSize(uint32_t width, uint32_t height, uint8_t siz) {
    return height * rowBytesOf(width, siz);
}

// Replaces the entry's buffer and drops everything made for the old one, dependents first. The old
// contents are lost. The upload buffer, views and set stay null here, and the copy functions make
// them again when they need them.
void NativeTarget::createReadBuffer(RenderWorker* worker, ReadBuffer& readBuffer, uint32_t size) {
    readBuffer.descriptorSet.reset();
    readBuffer.inputView.reset();
    readBuffer.currentView.reset();
    readBuffer.outputView.reset();
    readBuffer.uploadBuffer.reset();
    readBuffer.buffer.reset();
    readBuffer.buffer = worker->device->createBuffer(rhi::RenderBufferDesc::DefaultBuffer(
        size, rhi::RenderBufferFlag::STORAGE | rhi::RenderBufferFlag::UNORDERED_ACCESS | rhi::RenderBufferFlag::FORMATTED));
    readBuffer.size = size;
}

// Takes the next history entry, uploads the bytes into it and records the decode into the change's
// images. A full decode leaves the work in the open list; a comparing one must run the list at
// once, because its return value is counted on the GPU.
uint32_t NativeTarget::copyFromRAM(RenderWorker* worker, FramebufferChange& change, uint32_t width,
                                   uint32_t rowCount, uint32_t /*rowStart*/, uint8_t siz, uint8_t fmt,
                                   const uint8_t* bytes, bool fullChange, const ShaderLibrary* shaderLibrary) {
    const uint32_t byteCount = rowBytesOf(width, siz) * rowCount;
    FramebufferChangeTextures* textures = FramebufferChangeTextures::of(change);
    // Nothing to decode: no buffer of zero bytes, no empty dispatch.
    if (byteCount == 0 || textures == nullptr) {
        return 0;
    }
    rhi::RenderDevice* device = worker->device;
    rhi::RenderCommandList* list = worker->commandList.get();

    // The one-word change counter, its read-back copy and the set that clears it are made on first
    // use and shared by all entries of the history.
    if (changeCountBuffer == nullptr || changeCountReadbackBuffer == nullptr) {
        changeCountBuffer = device->createBuffer(
            rhi::RenderBufferDesc::DefaultBuffer(4, rhi::RenderBufferFlag::STORAGE | rhi::RenderBufferFlag::UNORDERED_ACCESS));
        changeCountReadbackBuffer = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(4));
        changeCountSet = std::make_unique<rhi::RenderDescriptorSetBase>();
        changeCountSet->begin();
        const uint32_t index = changeCountSet->addReadWriteStructuredBuffer(0);
        changeCountSet->end();
        changeCountSet->create(device);
        const rhi::RenderBufferStructuredView view = {4, 0};
        changeCountSet->descriptorSet->setBuffer(index, changeCountBuffer.get(), 4, &view);
    }

    // Decided before the count advances below. An entry left by copyToNative or by
    // resetBufferHistory also counts as previous contents.
    const bool comparing = readBufferCount > 0 && !fullChange;
    while (readBuffers.size() <= readBufferCount) {
        readBuffers.emplace_back();
    }
    // Taken only after the vector has grown, since growth can move its elements. With a count of
    // 1, entry 0 is the previous one, entry 1 the current one, and the count becomes 2.
    ReadBuffer* previous = comparing ? &readBuffers[readBufferCount - 1] : nullptr;
    ReadBuffer& current = readBuffers[readBufferCount];
    readBufferCount++;

    // Buffers only grow: an entry large enough for these rows is reused with its upload buffer and
    // views.
    if (current.size < byteCount) {
        createReadBuffer(worker, current, byteCount);
    }
    // Sized like the entry and not like this upload, so that it fits every later upload the entry
    // accepts. An entry made by copyToNative arrives here without one.
    if (current.uploadBuffer == nullptr) {
        current.uploadBuffer = device->createBuffer(rhi::RenderBufferDesc::UploadBuffer(current.size));
    }
    // The view fixes the element type, so a reused buffer needs a new view when the pixel size
    // changes.
    if (current.inputView == nullptr || current.inputViewSiz != siz) {
        current.inputView = current.buffer->createBufferFormattedView(getBufferFormat(siz));
        current.inputViewSiz = siz;
    }
    if (current.descriptorSet == nullptr) {
        current.descriptorSet = std::make_unique<rhi::RenderDescriptorSetBase>();
        current.descriptorSet->begin();
        current.descriptorSet->addFormattedBuffer(1);
        current.descriptorSet->addFormattedBuffer(2);
        current.descriptorSet->addReadWriteStructuredBuffer(3);
        current.descriptorSet->end();
        current.descriptorSet->create(device);
    }
    rhi::RenderDescriptorSet* set = current.descriptorSet->descriptorSet.get();
    // setBuffer takes the position in the set, not the binding: bindings 1, 2 and 3 were added in
    // that order and are positions 0, 1 and 2.
    set->setBuffer(0, current.buffer.get(), current.size, nullptr, current.inputView.get());
    const rhi::RenderBufferStructuredView countView = {4, 0};
    set->setBuffer(2, changeCountBuffer.get(), 4, &countView);

    if (previous != nullptr) {
        rhi::RenderBufferFormattedView* view;
        // The previous buffer must be read with this call's element type. Its own input view
        // serves if the pixel size is the same; otherwise a second view is kept in currentView, as
        // for an entry that copyToNative wrote and that has no input view.
        if (previous->inputView != nullptr && previous->inputViewSiz == siz) {
            view = previous->inputView.get();
        } else if (previous->currentView != nullptr && previous->currentViewSiz == siz) {
            view = previous->currentView.get();
        } else {
            previous->currentView = previous->buffer->createBufferFormattedView(getBufferFormat(siz));
            previous->currentViewSiz = siz;
            view = previous->currentView.get();
        }
        set->setBuffer(1, previous->buffer.get(), previous->size, nullptr, view);
    }

    void* mapped = current.uploadBuffer->map();
    // The bytes are taken now, but the GPU copy recorded below reads the upload buffer only when
    // the list runs, so the buffer must not be rewritten before then.
    std::memcpy(mapped, bytes, byteCount);
    current.uploadBuffer->unmap();

    if (comparing) {
        // The counter is set to zero on the GPU, in order with the decode. The first barrier
        // orders the clear after earlier use of the counter, the second makes the zero visible to
        // the decode that adds to it.
        const rhi::RenderBufferBarrier countWrite = {changeCountBuffer.get(), rhi::RenderBufferAccess::WRITE};
        list->barriers(rhi::RenderBarrierStage::COMPUTE, &countWrite, 1, nullptr, 0);
        list->setPipeline(shaderLibrary->fbChangesClear.pipeline.get());
        list->setComputePipelineLayout(shaderLibrary->fbChangesClear.pipelineLayout.get());
        list->setComputeDescriptorSet(changeCountSet->descriptorSet.get(), 0);
        list->dispatch(1, 1, 1);
        list->barriers(rhi::RenderBarrierStage::COMPUTE, &countWrite, 1, nullptr, 0);
    }

    const rhi::RenderBufferBarrier uploadWrite = {current.buffer.get(), rhi::RenderBufferAccess::WRITE};
    list->barriers(rhi::RenderBarrierStage::COPY, &uploadWrite, 1, nullptr, 0);
    list->copyBufferRegion(current.buffer.get(), current.uploadBuffer.get(), byteCount);
    // Makes the uploaded bytes visible to the compute pass; without it the decode could read the
    // buffer before the copy has finished.
    const rhi::RenderBufferBarrier uploadRead = {current.buffer.get(), rhi::RenderBufferAccess::READ};
    list->barriers(rhi::RenderBarrierStage::COMPUTE, &uploadRead, 1, nullptr, 0);

    const rhi::RenderBufferBarrier countWrite = {changeCountBuffer.get(), rhi::RenderBufferAccess::WRITE};
    // The decode writes the images as storage images, which need the general layout. The
    // placeholder is included because it is bound in the same set.
    const rhi::RenderTextureBarrier toGeneral[] = {
        {textures->pixelTexture.get(), rhi::RenderTextureLayout::GENERAL},
        {textures->maskTexture.get(), rhi::RenderTextureLayout::GENERAL},
        {textures->placeholderTexture.get(), rhi::RenderTextureLayout::GENERAL}};
    list->barriers(rhi::RenderBarrierStage::COMPUTE, &countWrite, 1, toGeneral, 3);

    const ShaderRecord& decode = comparing ? shaderLibrary->fbReadAnyChanges : shaderLibrary->fbReadAnyFull;
    list->setPipeline(decode.pipeline.get());
    list->setComputePipelineLayout(decode.pipelineLayout.get());
    list->setComputeDescriptorSet(set, 0);
    list->setComputeDescriptorSet(textures->writeSet.descriptorSet.get(), 1);
    // The offset is zero because `bytes` and the change both begin at the first row given. The
    // dither fields are zero too, as they are passed in only for encoding.
    const FbCommonCB constants = {{0, 0}, {width, rowCount}, fmt, siz, 0, 0, shaderLibrary->usesHDR ? 1u : 0u};
    list->setComputePushConstants(0, &constants);
    list->dispatch(groups(width), groups(rowCount), 1);

    // The draws that apply the change sample these images, so they are left ready for reading at
    // every stage.
    const rhi::RenderTextureBarrier toRead[] = {
        {textures->pixelTexture.get(), rhi::RenderTextureLayout::SHADER_READ},
        {textures->maskTexture.get(), rhi::RenderTextureLayout::SHADER_READ},
        {textures->placeholderTexture.get(), rhi::RenderTextureLayout::SHADER_READ}};
    list->barriers(rhi::RenderBarrierStage::ALL, nullptr, 0, toRead, 3);

    // The count of a full decode is known without the GPU, so the list stays open and the caller
    // runs it.
    if (!comparing) {
        return width * rowCount;
    }
    const rhi::RenderBufferBarrier readbackBarriers[] = {
        {changeCountBuffer.get(), rhi::RenderBufferAccess::READ},
        {changeCountReadbackBuffer.get(), rhi::RenderBufferAccess::WRITE}};
    list->barriers(rhi::RenderBarrierStage::COPY, readbackBarriers, 2, nullptr, 0);
    list->copyBuffer(changeCountReadbackBuffer.get(), changeCountBuffer.get());
    // The count exists only after the GPU has run, so everything recorded in this list so far is
    // executed here, the caller's earlier commands included. The list begins anew afterwards, and
    // pipelines and sets bound before must be bound again.
    list->end();
    worker->execute();
    worker->wait();
    list->begin();
    const rhi::RenderRange range = {0, 4};
    uint32_t count = 0;
    const void* counted = changeCountReadbackBuffer->map(0, &range);
    std::memcpy(&count, counted, sizeof(count));
    changeCountReadbackBuffer->unmap();
    return count;
}

// Encodes into the latest history buffer and copies the rows from there to the read-back slot, at
// the same byte offset in both. Rows outside the range keep their earlier native contents.
void NativeTarget::copyToNative(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t rowStart,
                                uint32_t rowEnd, uint8_t siz, uint8_t fmt, uint32_t ditherPattern,
                                uint32_t ditherRandomSeed, const ShaderLibrary* shaderLibrary) {
    // The read-back slot is taken whatever happens, so that copyToRAM stays
    // in step with the calls here.
    while (writeBuffers.size() <= writeBufferCount) {
        writeBuffers.emplace_back();
    }
    WriteBuffer& slot = writeBuffers[writeBufferCount];
    writeBufferCount++;

    // The byte count below runs from the start of the image to rowEnd, not from rowStart. Five
    // 16-bit pixels take 10 bytes a row, so a rowEnd of 3 gives 30, rounded up to 32.
    const uint32_t rowBytes = rowBytesOf(width, siz);
    // Native pixels are kept in whole host-order words: a last word only
    // partly inside the rows (an odd 16-bit width on one row) still holds its
    // pixel, which the encoder writes into the word's other half.
    const uint32_t byteCount = (rowEnd * rowBytes + 3) & ~3u;
    // An empty range has nothing to encode or copy: no zero-byte buffer or
    // copy is recorded.
    if (rowStart >= rowEnd || rowBytes == 0 || target == nullptr) {
        return;
    }
    // Recorded before the encode, which reads the texture that getResolvedTexture returns.
    target->resolveTarget(worker, shaderLibrary);
    if (target->isEmpty()) {
        return;
    }
    // A depth target with a sampleCount of 4 takes the multisample encoder, one with 1 the plain
    // one.
    const ShaderRecord& encode = fmt != DepthFormat ? shaderLibrary->fbWriteColor
                                 : target->multisampling.sampleCount < 2 ? shaderLibrary->fbWriteDepth
                                                                         : shaderLibrary->fbWriteDepthMS;
    if (encode.pipeline == nullptr) {
        return;
    }
    rhi::RenderDevice* device = worker->device;
    rhi::RenderCommandList* list = worker->commandList.get();

    // Cached on the target and tied to its current textures, so it has to be dropped whenever
    // those are recreated.
    if (target->nativeWriteSet == nullptr) {
        target->nativeWriteSet = std::make_unique<rhi::RenderDescriptorSetBase>();
        target->nativeWriteSet->begin();
        const uint32_t index = target->nativeWriteSet->addTexture(0);
        target->nativeWriteSet->end();
        target->nativeWriteSet->create(device);
        target->nativeWriteSet->descriptorSet->setTexture(index, target->getResolvedTexture(),
                                                          rhi::RenderTextureLayout::SHADER_READ,
                                                          target->getResolvedTextureView());
    }
    const FbCommonCB constants = {{0, rowStart},     {width, rowEnd - rowStart},
                                  fmt,               siz,
                                  ditherPattern,     ditherRandomSeed,
                                  shaderLibrary->usesHDR ? 1u : 0u};

    // With no upload so far, an empty entry of size 0 starts the history, and the size test below
    // gives it a buffer.
    if (readBuffers.empty()) {
        readBuffers.emplace_back();
        readBufferCount = 1;
    }
    // The count is at least 1 here, since an entry is never added to an empty history without
    // counting it; the subtraction cannot wrap.
    uint32_t rbIndex = readBufferCount - 1;
    int64_t previousIndex = -1;
    if (readBuffers[rbIndex].size < byteCount) {
        // A buffer that is too small but has contents is kept as the source for the copy below,
        // and the next entry takes over as the latest. Indices are held instead of references
        // because emplace_back can move the entries.
        if (readBuffers[rbIndex].buffer != nullptr) {
            previousIndex = rbIndex;
            if (readBuffers.size() == readBufferCount) {
                readBuffers.emplace_back();
            }
            rbIndex = readBufferCount;
            readBufferCount++;
        }
        // Also replaces the buffer of an entry left over from an earlier window, whatever its
        // size.
        createReadBuffer(worker, readBuffers[rbIndex], byteCount);
    }
    ReadBuffer& rb = readBuffers[rbIndex];
    if (rb.outputView == nullptr || rb.outputViewSiz != siz) {
        rb.outputView = rb.buffer->createBufferFormattedView(getBufferFormat(siz));
        rb.outputViewSiz = siz;
    }

    if (slot.size < byteCount) {
        slot.buffer = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(byteCount));
        slot.size = byteCount;
    }
    if (slot.descriptorSet == nullptr) {
        slot.descriptorSet = std::make_unique<rhi::RenderDescriptorSetBase>();
        slot.descriptorSet->begin();
        slot.descriptorSet->addReadWriteFormattedBuffer(1);
        slot.descriptorSet->end();
        slot.descriptorSet->create(device);
    }
    // Written on every call, because the slot may meet a different history buffer or view each
    // time. Position 0 is binding 1.
    slot.descriptorSet->descriptorSet->setBuffer(0, rb.buffer.get(), byteCount, nullptr, rb.outputView.get());

    if (previousIndex >= 0) {
        ReadBuffer& previous = readBuffers[size_t(previousIndex)];
        const rhi::RenderBufferBarrier copyBarriers[] = {{previous.buffer.get(), rhi::RenderBufferAccess::READ},
                                                         {rb.buffer.get(), rhi::RenderBufferAccess::WRITE}};
        list->barriers(rhi::RenderBarrierStage::COPY, copyBarriers, 2, nullptr, 0);
        // Carries the older contents over, so that rows outside the encoded range stay valid. It
        // fits, since the old size is below byteCount, the size of the new buffer.
        list->copyBufferRegion(rb.buffer.get(), previous.buffer.get(), previous.size);
    }

    // Makes the encoder wait for the copy above, or for earlier use of the buffer, before it
    // writes.
    const rhi::RenderBufferBarrier outputWrite = {rb.buffer.get(), rhi::RenderBufferAccess::WRITE};
    const rhi::RenderTextureBarrier inputRead = {target->getResolvedTexture(), rhi::RenderTextureLayout::SHADER_READ};
    list->barriers(rhi::RenderBarrierStage::COMPUTE, &outputWrite, 1, &inputRead, 1);
    list->setPipeline(encode.pipeline.get());
    list->setComputePipelineLayout(encode.pipelineLayout.get());
    list->setComputePushConstants(0, &constants);
    list->setComputeDescriptorSet(slot.descriptorSet->descriptorSet.get(), 0);
    list->setComputeDescriptorSet(target->nativeWriteSet->descriptorSet.get(), 1);
    list->dispatch(groups(width), groups(rowEnd - rowStart), 1);

    const rhi::RenderBufferBarrier readbackBarriers[] = {{rb.buffer.get(), rhi::RenderBufferAccess::READ},
                                                         {slot.buffer.get(), rhi::RenderBufferAccess::WRITE}};
    list->barriers(rhi::RenderBarrierStage::COPY, readbackBarriers, 2, nullptr, 0);
    // With 640 bytes a row, rows 10 to 12 start at byte 6400 and end at 7680, so 1280 bytes are
    // copied.
    const uint64_t offset = uint64_t(rowStart) * rowBytes;
    // To the end of the last word the rows reach into.
    list->copyBufferRegion({slot.buffer.get(), offset}, {rb.buffer.get(), offset}, uint64_t(byteCount) - offset);
}

void NativeTarget::copyToRAM(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, uint8_t* dst) {
    WriteBuffer& slot = writeBuffers[writeBufferReadIndex];
    // Advances before the early return, as copyToNative does with its own count, so an empty range
    // uses up its slot on both sides.
    writeBufferReadIndex++;
    const uint64_t rowBytes = rowBytesOf(width, siz);
    if (rowEnd <= rowStart || rowBytes == 0 || slot.buffer == nullptr) {
        return;
    }
    // The length is rounded up to whole words and then limited to the slot. For row 1 of a
    // 10-byte-a-row image in a 20-byte slot, the offset is 10, the rounded length 12 and the limit
    // 10, so 10 bytes are copied.
    const uint64_t offset = rowStart * rowBytes;
    // Up to the end of the last host-order word the rows reach into (the
    // caller's `dst` holds whole words).
    const uint64_t length = std::min<uint64_t>(((rowEnd - rowStart) * rowBytes + 3) & ~uint64_t(3),
                                               slot.size > offset ? slot.size - offset : 0);
    const rhi::RenderRange range = {offset, offset + length};
    const auto* mapped = static_cast<const uint8_t*>(slot.buffer->map(0, &range));
    // The mapped pointer refers to the start of the buffer and the range only names the bytes to
    // be read, so the offset is added here.
    std::memcpy(dst, mapped + offset, length);
    slot.buffer->unmap();
}

// Of three entries, entry 2 changes places with entry 0 and the count drops to 1. The others keep
// their buffers for reuse, and the next copyFromRAM has contents to compare with.
void NativeTarget::resetBufferHistory() {
    if (readBufferCount > 1) {
        std::swap(readBuffers[0], readBuffers[readBufferCount - 1]);
        readBufferCount = 1;
    }
    // The slots are used again from the first one, so the window's copyToRAM calls must be done
    // before this.
    writeBufferCount = 0;
    writeBufferReadIndex = 0;
}

} // namespace Prism
