/*
 * Turns the bytes of a DDS or PNG file into a texture and records the copy that fills it. The
 * first four bytes pick the path: a DDS file is laid out and written straight into an upload
 * buffer, while a PNG is sized from its header, decoded to RGBA and passed to setRGBA32. Size and
 * layout checks come before pixels are decoded or GPU objects created. The copy is only recorded
 * here, so the caller begins, ends and executes the command list and keeps the upload buffer until
 * the GPU has finished with it.
 */
#include "prism_replacement_image.hpp"

#include <stb_image.h>

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "prism/prism_texture_cache.hpp"

namespace Prism {

namespace {

// Both values are compared with the first four bytes read lowest byte first: "D" is 0x44 and lands
// in the low byte of 0x20534444.
constexpr std::uint32_t DDSMagic = 0x20534444;  // "DDS "
constexpr std::uint32_t PNGMagic = 0x474E5089;  // 0x89, "PNG"

// Takes the buffer from the pool when there is one, otherwise from the device. The mutex is
// optional and guards only the pool.
std::unique_ptr<rhi::RenderBuffer> createUploadBuffer(rhi::RenderDevice* device, std::uint64_t size, rhi::RenderPool* pool,
                                                      std::mutex* poolMutex) {
    const rhi::RenderBufferDesc desc = rhi::RenderBufferDesc::UploadBuffer(size);
    if (pool == nullptr) {
        return device->createBuffer(desc);
    }
    // Declared outside the test so that the lock lasts until the pool has returned the buffer.
    std::unique_lock<std::mutex> lock;
    if (poolMutex != nullptr) {
        lock = std::unique_lock<std::mutex>(*poolMutex);
    }
    return pool->createBuffer(desc);
}

// Frees what the image library decoded, whichever way the decode ends.
struct DecodedPixels {
    stbi_uc* pixels = nullptr;
    ~DecodedPixels() {
        if (pixels != nullptr) {
            stbi_image_free(pixels);
        }
    }
};

// Whether every chunk up to the image end lies inside the bytes. The image
// library sizes its buffer for the compressed data from each chunk's stated
// length before it reads the chunk, so a forged length would cost up to a
// gigabyte before the decode fails for want of the data; such a file cannot
// decode (its end chunk is never reached), so it is refused here instead.
bool pngChunksInside(const std::uint8_t* bytes, std::uint64_t byteCount) {
    std::uint64_t offset = 8;  // past the signature
    // The first test keeps the unsigned subtraction from wrapping when the file is shorter than
    // the signature; the second leaves room for a length and a type.
    while (byteCount >= offset && byteCount - offset >= 8) {
        if (std::memcmp(bytes + offset + 4, "IEND", 4) == 0) {
            return true;
        }
        // The length is stored highest byte first. In 64 bits neither length + 4 nor the next
        // offset can overflow, even at 0xFFFFFFFF.
        const std::uint64_t length = std::uint64_t(bytes[offset]) << 24 | std::uint64_t(bytes[offset + 1]) << 16 |
                                     std::uint64_t(bytes[offset + 2]) << 8 | std::uint64_t(bytes[offset + 3]);
        // The chunk's data and its check value.
        if (length + 4 > byteCount - offset - 8) {
            return false;
        }
        // Length, type and check value add 12 bytes to the data: a first chunk of 13 data bytes at
        // offset 8 puts the next one at 33.
        offset += 12 + length;
    }
    return false;
}

}  // namespace

// The kind is set as soon as it is recognised, so a refused DDS or PNG still reports it beside the
// error. The PNG size is filled in only after the last check has passed.
ReplacementImagePlan planReplacementImage(const std::uint8_t* bytes, std::uint64_t byteCount, std::uint32_t maxSide) {
    ReplacementImagePlan plan;
    if (bytes == nullptr || byteCount < 4) {
        plan.error = "image is shorter than four bytes";
        return plan;
    }
    const std::uint32_t magic =
        std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    if (magic == DDSMagic) {
        plan.kind = ReplacementImageKind::DDS;
        dds::LayoutOutcome outcome = dds::planUpload(bytes, byteCount, maxSide);
        plan.dds = outcome.layout;
        plan.error = outcome.error;
        return plan;
    }
    if (magic != PNGMagic) {
        plan.error = "image is neither DDS nor PNG";
        return plan;
    }
    plan.kind = ReplacementImageKind::PNG;
    // The image library takes the length as an int, so this limit must be tested before the cast
    // below.
    if (byteCount > dds::MaxImageBytes) {
        plan.error = "PNG file is larger than 2 GiB - 1";
        return plan;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes, int(byteCount), &width, &height, &channels) == 0) {
        plan.error = "PNG header does not decode";
        return plan;
    }
    if (width <= 0 || height <= 0 || std::uint32_t(width) > maxSide || std::uint32_t(height) > maxSide) {
        plan.error = "PNG side is 0 or larger than the largest texture";
        return plan;
    }
    // Multiplied in 64 bits because the product can pass the limit: 32768 by 16384 texels at 4
    // bytes is 2147483648, one byte too many.
    if (std::uint64_t(width) * std::uint64_t(height) * 4 > dds::MaxImageBytes) {
        plan.error = "PNG pixels are larger than 2 GiB - 1";
        return plan;
    }
    if (!pngChunksInside(bytes, byteCount)) {
        plan.error = "PNG chunks run past the end of the file";
        return plan;
    }
    plan.pngWidth = std::uint32_t(width);
    plan.pngHeight = std::uint32_t(height);
    return plan;
}

// The command list must already be recording. Refused files and exhausted memory both give null;
// the reason for a refused image is in the plan's error, which is not passed on.
std::unique_ptr<Texture> TextureCache::loadTextureFromBytes(rhi::RenderDevice* device, rhi::RenderCommandList* commandList,
                                                            const std::vector<std::uint8_t>& bytes,
                                                            std::unique_ptr<rhi::RenderBuffer>& dstUploadBuffer, rhi::RenderPool* pool,
                                                            std::mutex* poolMutex) {
    try {
        auto texture = std::make_unique<Texture>();
        if (bytes.size() < 4) {
            return nullptr;
        }
        const std::uint32_t magic = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
                                    std::uint32_t(bytes[3]) << 24;
        // setDDS makes its own layout plan, so this path does not need planReplacementImage.
        if (magic == DDSMagic) {
            if (setDDS(texture.get(), device, commandList, bytes.data(), bytes.size(), dstUploadBuffer, pool, poolMutex)) {
                return texture;
            }
            return nullptr;
        }
        if (magic != PNGMagic) {
            return nullptr;
        }
        // Sized from the header first: an image too large for the device or
        // for the upload is refused before any pixel is decoded.
        const ReplacementImagePlan plan =
            planReplacementImage(bytes.data(), bytes.size(), device->getCapabilities().maxTextureDimension2D);
        if (!plan.ok()) {
            return nullptr;
        }
        int width = 0;
        int height = 0;
        int channels = 0;
        DecodedPixels decoded;
        // The last argument asks for four channels whatever the file holds, which the row pitch
        // below relies on. The cast to int fits because the plan has limited the file size.
        decoded.pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
        if (decoded.pixels == nullptr || std::uint32_t(width) != plan.pngWidth || std::uint32_t(height) != plan.pngHeight) {
            return nullptr;
        }
        // Rows are packed without padding, so 100 texels take 400 bytes. The plan's limit on the
        // whole image also keeps this 32-bit product from overflowing.
        const std::uint32_t rowPitch = plan.pngWidth * 4;
        const std::uint64_t byteCount = std::uint64_t(rowPitch) * plan.pngHeight;
        if (!setRGBA32(texture.get(), device, commandList, decoded.pixels, byteCount, plan.pngWidth, plan.pngHeight, rowPitch,
                       dstUploadBuffer, pool, poolMutex)) {
            return nullptr;
        }
        return texture;
    } catch (const std::bad_alloc&) {
        // Memory ran out: the image counts as unreadable.
        return nullptr;
    }
}

// The steps that can return false come before the first write to dstTexture or dstUploadBuffer, so
// a false return leaves both as they were.
bool TextureCache::setDDS(Texture* dstTexture, rhi::RenderDevice* device, rhi::RenderCommandList* commandList, const std::uint8_t* bytes,
                          std::uint64_t byteCount, std::unique_ptr<rhi::RenderBuffer>& dstUploadBuffer, rhi::RenderPool* pool,
                          std::mutex* poolMutex) {
    const dds::LayoutOutcome outcome = dds::planUpload(bytes, byteCount, device->getCapabilities().maxTextureDimension2D);
    if (!outcome.ok()) {
        return false;
    }
    const dds::Layout& layout = outcome.layout;

    rhi::RenderTextureDesc desc = rhi::RenderTextureDesc::Texture2D(layout.width, layout.height, layout.mipLevels, layout.format);
    desc.dimension = layout.dimension;
    std::unique_ptr<rhi::RenderTexture> gpuTexture = device->createTexture(desc);
    if (gpuTexture == nullptr || !gpuTexture->isValid()) {
        return false;
    }
    std::unique_ptr<rhi::RenderBuffer> buffer = createUploadBuffer(device, layout.uploadSize, pool, poolMutex);
    if (buffer == nullptr || !buffer->isValid()) {
        return false;
    }
    auto* mapped = static_cast<std::uint8_t*>(buffer->map());
    if (mapped == nullptr) {
        return false;
    }
    dds::fillUpload(layout, bytes, mapped);
    buffer->unmap();

    // Releases the buffer held until now, so an earlier copy out of it must have finished on the
    // GPU.
    dstUploadBuffer = std::move(buffer);
    dstTexture->gpuTexture = std::move(gpuTexture);
    dstTexture->format = layout.format;
    dstTexture->width = layout.width;
    dstTexture->height = layout.height;
    dstTexture->mipmaps = layout.mipLevels;
    // ReplacementMap adds and subtracts this value in its pool totals, so it must not change while
    // the texture is listed there.
    dstTexture->memorySize = layout.uploadSize;

    // The texture must be in the copy layout before the first region is copied, and it is still in
    // that layout on return.
    const rhi::RenderTextureBarrier toCopy = {dstTexture->gpuTexture.get(), rhi::RenderTextureLayout::COPY_DEST};
    commandList->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    for (std::uint32_t i = 0; i < layout.mipLevels; i++) {
        const dds::Level& level = layout.levels[i];
        commandList->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(dstTexture->gpuTexture.get(), i),
                                       rhi::RenderTextureCopyLocation::PlacedFootprint(dstUploadBuffer.get(), layout.format, level.width,
                                                                                       level.height, 1, level.rowWidth, level.offset));
    }
    return true;
}

}  // namespace Prism
