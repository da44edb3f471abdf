// Pipelines of the embedded shader modules built straight with the render
// interface (not through the shader library), and the resources the pass tests
// fill and read back, on the shared lavapipe device with validation.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "prism_shader_blobs.h"
#include "rhi_test_device.hpp"

namespace shader_pass_test {

// One pipeline and its layout.
struct Pass {
    std::unique_ptr<rhi::RenderPipelineLayout> layout;
    std::unique_ptr<rhi::RenderPipeline> pipeline;
};

inline std::unique_ptr<rhi::RenderShader> makeShader(rhi::RenderDevice *device, const uint8_t *code, size_t size, const char *entry) {
    return device->createShader(code, size, entry, rhi::RenderShaderFormat::SPIRV);
}

inline std::unique_ptr<rhi::RenderPipelineLayout> makeLayout(rhi::RenderDevice *device, uint32_t pushConstantSize, uint32_t stages,
                                                             std::initializer_list<const rhi::RenderDescriptorSetDesc *> sets) {
    rhi::RenderPipelineLayoutBuilder builder;
    builder.begin();
    if (pushConstantSize != 0) {
        builder.addPushConstant({0, 0, 0, pushConstantSize, stages});
    }
    for (const rhi::RenderDescriptorSetDesc *set : sets) {
        builder.addDescriptorSet(*set);
    }
    builder.end();
    return builder.create(device);
}

inline Pass makeComputePass(rhi::RenderDevice *device, const uint8_t *code, size_t size, uint32_t groupX, uint32_t groupY,
                            uint32_t pushConstantSize, std::initializer_list<const rhi::RenderDescriptorSetDesc *> sets) {
    Pass pass;
    pass.layout = makeLayout(device, pushConstantSize, rhi::RenderShaderStageFlag::COMPUTE, sets);
    auto shader = makeShader(device, code, size, "CSMain");
    rhi::RenderComputePipelineDesc desc;
    desc.pipelineLayout = pass.layout.get();
    desc.computeShader = shader.get();
    desc.threadGroupSizeX = groupX;
    desc.threadGroupSizeY = groupY;
    desc.threadGroupSizeZ = 1;
    pass.pipeline = device->createComputePipeline(desc);
    return pass;
}

// A device-local buffer holding the given bytes (copied through an upload
// buffer on the list, which must be open; the upload buffer is kept in
// `keep`).
inline std::unique_ptr<rhi::RenderBuffer> makeFilledBuffer(rhi::RenderDevice *device, rhi::RenderCommandList *list, const void *data, size_t size,
                                                           uint32_t flags, std::vector<std::unique_ptr<rhi::RenderBuffer>> &keep) {
    auto buffer = device->createBuffer(rhi::RenderBufferDesc::DefaultBuffer(size, flags));
    auto upload = device->createBuffer(rhi::RenderBufferDesc::UploadBuffer(size));
    void *mapped = upload->map();
    memcpy(mapped, data, size);
    upload->unmap();
    rhi::RenderBufferBarrier toWrite = {buffer.get(), rhi::RenderBufferAccess::WRITE};
    list->barriers(rhi::RenderBarrierStage::COPY, &toWrite, 1, nullptr, 0);
    list->copyBufferRegion(buffer.get(), upload.get(), size);
    rhi::RenderBufferBarrier toRead = {buffer.get(), rhi::RenderBufferAccess::READ};
    list->barriers(rhi::RenderBarrierStage::COMPUTE, &toRead, 1, nullptr, 0);
    keep.push_back(std::move(upload));
    return buffer;
}

// Copies a texture's texels (tightly packed rows) in from an upload buffer on
// the open list and leaves it in the shader-read layout.
inline void fillTexture(rhi::RenderDevice *device, rhi::RenderCommandList *list, rhi::RenderTexture *texture, rhi::RenderFormat format,
                        uint32_t width, uint32_t height, const void *data, std::vector<std::unique_ptr<rhi::RenderBuffer>> &keep) {
    const size_t size = size_t(width) * height * rhi::RenderFormatSize(format);
    auto upload = device->createBuffer(rhi::RenderBufferDesc::UploadBuffer(size));
    void *mapped = upload->map();
    memcpy(mapped, data, size);
    upload->unmap();
    rhi::RenderTextureBarrier toDest = {texture, rhi::RenderTextureLayout::COPY_DEST};
    list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    list->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(texture),
                            rhi::RenderTextureCopyLocation::PlacedFootprint(upload.get(), format, width, height, 1, width));
    rhi::RenderTextureBarrier toRead = {texture, rhi::RenderTextureLayout::SHADER_READ};
    list->barriers(rhi::RenderBarrierStage::ALL, nullptr, 0, &toRead, 1);
    keep.push_back(std::move(upload));
}

// A buffer's bytes copied out on the open list into a read-back buffer; read
// it after the list ran.
inline std::unique_ptr<rhi::RenderBuffer> copyOut(rhi::RenderDevice *device, rhi::RenderCommandList *list, rhi::RenderBuffer *buffer, size_t size) {
    auto readback = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(size));
    rhi::RenderBufferBarrier toRead = {buffer, rhi::RenderBufferAccess::READ};
    list->barriers(rhi::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    list->copyBufferRegion(readback.get(), buffer, size);
    rhi::RenderBufferBarrier done = {readback.get(), rhi::RenderBufferAccess::READ};
    list->barriers(rhi::RenderBarrierStage::COPY, &done, 1, nullptr, 0);
    return readback;
}

template <typename T> std::vector<T> mappedValues(rhi::RenderBuffer *buffer, size_t count) {
    std::vector<T> values(count);
    void *data = buffer->map();
    memcpy(values.data(), data, count * sizeof(T));
    buffer->unmap();
    return values;
}

} // namespace shader_pass_test
