/*
 * Turns API-neutral descriptions of buffers, textures, pools and samplers into Vulkan objects, and
 * destroys those objects again. The conversion functions at the top feed the constructors below,
 * which fill a create info, create the handle, obtain memory through the device's allocator and
 * bind it. Constructors do not throw on a Vulkan error: they report it and leave the handle vk
 * null, which the destructors and map() allow for, so the factory methods at the end return an
 * object even when creation failed. Views reach the device through their buffer or texture, so
 * they must be destroyed before it, and every object here relies on the device outliving it.
 */
#include "rhi_vulkan.h"

#include <algorithm>
#include <cstdio>

namespace rhi {

// ---------------------------------------------------------------- formats

namespace {

// Indexed by the RenderFormat value minus one, so the order must follow that enum exactly;
// inserting or moving an entry shifts every format after it. Neighbouring entries often repeat
// because Vulkan has no typeless formats: values 54 and 55 both give the BC1 UNORM block format,
// while 56 gives its sRGB form.
const VkFormat FormatTable[74] = {
    VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_SINT,
    VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SINT,
    VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_UINT,
    VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SINT,
    VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SINT,
    VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_SINT,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16_SNORM,
    VK_FORMAT_R16G16_SINT,
    VK_FORMAT_R32_SFLOAT, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32_UINT, VK_FORMAT_R32_SINT,
    VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_SINT,
    VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16_SFLOAT, VK_FORMAT_D16_UNORM, VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UINT, VK_FORMAT_R16_SNORM,
    VK_FORMAT_R16_SINT,
    VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UINT, VK_FORMAT_R8_SNORM, VK_FORMAT_R8_SINT,
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
    VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_SRGB_BLOCK,
    VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK,
    VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_SNORM_BLOCK,
    VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_SNORM_BLOCK,
    VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_SFLOAT_BLOCK,
    VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_SRGB_BLOCK,
};

// Equals the value of Vulkan's own _MAX_ENUM enumerators, which no real option uses. The
// conversions return it for input they do not know, so an unknown value is not silently turned
// into a valid choice such as 0.
constexpr VkFlags MaxEnum = 0x7FFFFFFF;

// Decides by the usage flag, not by the format. A texture with a depth format but without
// DEPTH_TARGET is therefore handled as colour when aspects are picked.
bool isDepthTarget(const RenderTextureDesc &desc) { return (desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0; }

} // namespace

// Subtracts one because 0 means no format and has no table entry. Value 33, for example, reads
// index 32 and gives VK_FORMAT_D32_SFLOAT_S8_UINT. Zero and values above 74 give
// VK_FORMAT_UNDEFINED instead of reading outside the table.
VkFormat toVk(RenderFormat format) {
    const uint32_t value = static_cast<uint32_t>(format);
    if (value == 0 || value > 74) {
        return VK_FORMAT_UNDEFINED;
    }
    return FormatTable[value - 1];
}

// Gives bytes per texel for plain formats and bytes per 4x4 block for the BC formats, so callers
// must count blocks, not texels, for the latter. The ranges follow the same numbering as
// FormatTable and must change together with it.
uint32_t RenderFormatSize(RenderFormat format) {
    const uint32_t value = static_cast<uint32_t>(format);
    if (value >= 1 && value <= 4) return 16;
    if (value >= 5 && value <= 8) return 12;
    if (value >= 9 && value <= 18) return 8;
    if (value >= 19 && value <= 32) return 4;
    // This is the combined depth and stencil format, counted as 8 bytes, which is why it splits
    // the surrounding run of 4-byte formats.
    if (value == 33) return 8;
    if (value >= 34 && value <= 36) return 4;
    if (value >= 37 && value <= 48) return 2;
    if (value >= 49 && value <= 53) return 1;
    // From here on sizes are per block: BC1 takes 8 bytes, BC2 and BC3 take 16, BC4 takes 8, and
    // BC5, BC6H and BC7 take 16.
    if (value >= 54 && value <= 56) return 8;
    if (value >= 57 && value <= 62) return 16;
    if (value >= 63 && value <= 65) return 8;
    if (value >= 66 && value <= 74) return 16;
    // Unknown formats count as one byte, so the result is never zero and can be used as a divisor.
    return 1;
}

// A plain range test, which holds only while all BC formats stay contiguous in the enum, from
// BC1_TYPELESS to BC7_UNORM_SRGB.
bool RenderFormatIsBlockCompressed(RenderFormat format) {
    const uint32_t value = static_cast<uint32_t>(format);
    return value >= static_cast<uint32_t>(RenderFormat::BC1_TYPELESS) && value <= static_cast<uint32_t>(RenderFormat::BC7_UNORM_SRGB);
}

// Builds the usage mask from two sources: the description's flags say how shaders and the pipeline
// use the buffer, and the heap type says in which direction it can be copied. Vulkan fixes usage
// at creation, so a use left out here cannot be added later.
VkBufferUsageFlags toVkBufferUsage(const RenderBufferDesc &desc, bool bufferDeviceAddress) {
    VkBufferUsageFlags usage = 0;
    const uint32_t flags = desc.flags;
    if (flags & RenderBufferFlag::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::STORAGE) {
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        // A formatted buffer gets the uniform texel usage below in any case; the storage texel
        // usage needs STORAGE as well. With both flags set, the buffer carries both texel usages.
        if (flags & RenderBufferFlag::FORMATTED) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::CONSTANT) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (flags & RenderBufferFlag::FORMATTED) usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE) usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    // Vulkan has no scratch usage bit. Acceleration structure builds need their scratch memory to
    // come from a buffer with storage usage.
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag::SHADER_BINDING_TABLE) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    const uint32_t addressFlags = RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
                                  RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT | RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
                                  RenderBufferFlag::SHADER_BINDING_TABLE;
    // The address bit may only be requested when the device feature is enabled, hence the
    // capability test. getDeviceAddress() needs this bit, so it applies only to buffers that have
    // one of these flags.
    if (bufferDeviceAddress && (flags & addressFlags) != 0) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    // Upload memory is only a copy source and readback memory only a copy destination, while the
    // device-local kinds can be both.
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT:
    case RenderHeapType::GPU_UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    case RenderHeapType::UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        break;
    case RenderHeapType::READBACK:
        usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    default:
        break;
    }
    return usage;
}

RenderTextureViewDimension toViewDimension(RenderTextureDimension dimension) {
    // The texture dimensions are the first view dimensions, by value.
    const uint32_t value = static_cast<uint32_t>(dimension);
    // Anything outside 1 to 3 becomes UNKNOWN, which toVkImageViewType() then turns into the
    // out-of-range marker.
    return (value >= 1 && value <= 3) ? static_cast<RenderTextureViewDimension>(value) : RenderTextureViewDimension::UNKNOWN;
}

// Picks the array form from the number of layers the view covers. A 2D view of 1 layer is plain 2D
// and one of 4 layers is a 2D array. A cube uses 6 layers for its faces, so 6 stays a single cube
// and 12 becomes a cube array. Vulkan has no 3D array views, so the count is ignored there.
VkImageViewType toVkImageViewType(RenderTextureViewDimension dimension, uint32_t layerCount) {
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        return layerCount > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureViewDimension::TEXTURE_2D:
        return layerCount > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    case RenderTextureViewDimension::TEXTURE_3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        return layerCount > 6 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
    default:
        return static_cast<VkImageViewType>(MaxEnum);
    }
}

VkFilter toVk(RenderFilter filter) {
    switch (filter) {
    case RenderFilter::NEAREST: return VK_FILTER_NEAREST;
    case RenderFilter::LINEAR: return VK_FILTER_LINEAR;
    default: return static_cast<VkFilter>(MaxEnum);
    }
}

VkSamplerMipmapMode toVk(RenderMipmapMode mode) {
    switch (mode) {
    case RenderMipmapMode::NEAREST: return VK_SAMPLER_MIPMAP_MODE_NEAREST;
    case RenderMipmapMode::LINEAR: return VK_SAMPLER_MIPMAP_MODE_LINEAR;
    default: return static_cast<VkSamplerMipmapMode>(MaxEnum);
    }
}

VkSamplerAddressMode toVk(RenderTextureAddressMode mode) {
    switch (mode) {
    case RenderTextureAddressMode::WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case RenderTextureAddressMode::MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case RenderTextureAddressMode::CLAMP: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case RenderTextureAddressMode::BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case RenderTextureAddressMode::MIRROR_ONCE: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    default: return static_cast<VkSamplerAddressMode>(MaxEnum);
    }
}

// The eight comparison functions sit one above Vulkan's numbering, where VK_COMPARE_OP_NEVER is 0
// and VK_COMPARE_OP_ALWAYS is 7. Value 1 therefore maps to 0 and 8 maps to 7; the order of the
// enum must be kept for this to hold.
VkCompareOp toVk(RenderComparisonFunction function) {
    const uint32_t value = static_cast<uint32_t>(function);
    if (value >= 1 && value <= 8) {
        return static_cast<VkCompareOp>(value - 1);
    }
    return static_cast<VkCompareOp>(MaxEnum);
}

VkBorderColor toVk(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::TRANSPARENT_BLACK: return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    case RenderBorderColor::OPAQUE_BLACK: return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    case RenderBorderColor::OPAQUE_WHITE: return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    default: return static_cast<VkBorderColor>(MaxEnum);
    }
}

// ---------------------------------------------------------------- buffers

VulkanBuffer::VulkanBuffer(VulkanDevice *device, VulkanPool *pool, const RenderBufferDesc &desc) : device(device), pool(pool), desc(desc) {
    // Runs in three steps: create the buffer, ask Vulkan what memory it needs, then allocate and
    // bind. The order is forced, because the requirements can only be queried from an existing
    // buffer. Failures in any step are reported under the same label, so only the result code
    // tells them apart.
    VkBufferCreateInfo bufferInfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bufferInfo.size = desc.size;
    bufferInfo.usage = toVkBufferUsage(desc, device->capabilities.bufferDeviceAddress);
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

    VulkanAllocationRequest request;
    request.dedicated = desc.committed;
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT:
        // Device-local memory is only preferred here, so the request still allows another memory
        // type if none is available.
        request.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case RenderHeapType::UPLOAD:
        // Written in order by the host: coherent memory, no flushes.
        request.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        request.unwantedFlags = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    case RenderHeapType::READBACK:
        request.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        // Cached memory makes host reads much faster, so it is preferred for readback, but
        // coherence stays the hard requirement because map() and unmap() do no invalidation or
        // flushing.
        request.preferredFlags = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    case RenderHeapType::GPU_UPLOAD:
        // All three properties are required together, so a device without memory that is both
        // local and host visible cannot satisfy this request.
        request.requiredFlags =
            VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        break;
    default:
        break;
    }

    // Vulkan does not allow buffers of size zero, so the case is reported before any call is made
    // and the object stays empty.
    if (desc.size == 0) {
        reportVulkanFailure("vmaCreateBuffer", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkResult result = vkCreateBuffer(device->vk, &bufferInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vmaCreateBuffer", result);
        vk = VK_NULL_HANDLE;
        return;
    }

    VkBufferMemoryRequirementsInfo2 requirementsInfo = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2};
    requirementsInfo.buffer = vk;
    VkMemoryDedicatedRequirements dedicatedRequirements = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS};
    VkMemoryRequirements2 requirements = {VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
    // Chaining this structure makes the single query below also report whether the driver wants
    // the buffer to have an allocation of its own.
    requirements.pNext = &dedicatedRequirements;
    vkGetBufferMemoryRequirements2(device->vk, &requirementsInfo, &requirements);
    request.requirements = requirements.memoryRequirements;
    // Shader group tables must start at a multiple of the device's base alignment, which the
    // buffer's own requirement need not cover. Both are powers of two, so the larger satisfies
    // both: 16 and 64 give 64.
    if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) && device->rtPipelineProperties.shaderGroupBaseAlignment != 0) {
        request.requirements.alignment = std::max<VkDeviceSize>(request.requirements.alignment, device->rtPipelineProperties.shaderGroupBaseAlignment);
    }
    // A driver's requirement and its mere preference are folded into one flag. In either case, or
    // when the description asks for committed memory, the buffer handle goes along with the
    // request so the allocation can be tied to it.
    request.prefersDedicated = dedicatedRequirements.prefersDedicatedAllocation || dedicatedRequirements.requiresDedicatedAllocation;
    if (request.dedicated || request.prefersDedicated) {
        request.dedicatedBuffer = vk;
    }

    result = device->allocator->allocate(request, &allocation);
    if (result == VK_SUCCESS) {
        result = vkBindBufferMemory(device->vk, vk, allocation->memory, allocation->offset);
    }
    // Covers a failed allocation and a failed bind alike. Both members are reset, so the
    // destructor does not release them a second time and map() sees that there is no memory.
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vmaCreateBuffer", result);
        device->allocator->free(allocation);
        allocation = nullptr;
        vkDestroyBuffer(device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

VulkanBuffer::~VulkanBuffer() {
    // The constructor leaves a non-null handle only together with a bound allocation, so one test
    // covers both. The buffer is destroyed before its memory goes back to the allocator.
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBuffer(device->vk, vk, nullptr);
        device->allocator->free(allocation);
    }
}

// Maps through the allocator and ignores the ranges, since the host-visible heap types ask for
// coherent memory and need no flush or invalidate. Returns null, after a report, if the buffer has
// no memory or the mapping fails, so callers must check the result.
void *VulkanBuffer::map(uint32_t subresource, const RenderRange *readRange) {
    void *data = nullptr;
    VkResult result = allocation != nullptr ? device->allocator->map(allocation, &data) : VK_ERROR_MEMORY_MAP_FAILED;
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vmaMapMemory", result);
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(uint32_t subresource, const RenderRange *writtenRange) {
    if (allocation != nullptr) {
        device->allocator->unmap(allocation);
    }
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

// Valid only for a buffer created with the device address usage, which toVkBufferUsage() adds for
// constant, acceleration structure, scratch, build input and binding table buffers when the device
// supports the feature.
uint64_t VulkanBuffer::getDeviceAddress() const {
    VkBufferDeviceAddressInfo info = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

// Covers the whole buffer from offset 0. The buffer needs the FORMATTED flag, because without it
// no texel buffer usage is set and Vulkan does not permit a view.
VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer *buffer, RenderFormat format) : buffer(buffer) {
    VkBufferViewCreateInfo createInfo = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
    createInfo.buffer = buffer->vk;
    createInfo.format = toVk(format);
    createInfo.offset = 0;
    createInfo.range = buffer->desc.size;
    VkResult result = vkCreateBufferView(buffer->device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateBufferView", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->vk, vk, nullptr);
    }
}

// ---------------------------------------------------------------- textures

VulkanTexture::VulkanTexture(VulkanDevice *device, VulkanPool *pool, const RenderTextureDesc &desc)
    : device(device), pool(pool), ownsImage(true), desc(desc) {
    VkImageCreateInfo imageInfo = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    const uint32_t dimension = static_cast<uint32_t>(desc.dimension);
    // Vulkan numbers image types from 0 and the description's dimensions start at 1, so a 2D
    // texture, value 2, becomes VK_IMAGE_TYPE_2D, value 1.
    imageInfo.imageType = (dimension >= 1 && dimension <= 3) ? static_cast<VkImageType>(dimension - 1) : static_cast<VkImageType>(MaxEnum);
    imageInfo.format = toVk(desc.format);
    imageInfo.extent = {desc.width, desc.height, desc.depth};
    imageInfo.mipLevels = desc.mipLevels;
    imageInfo.arrayLayers = desc.arraySize;
    // The cast works because each Vulkan sample bit equals its count: 4 samples is
    // VK_SAMPLE_COUNT_4_BIT, which is 4.
    imageInfo.samples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    imageInfo.tiling = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
    // Every texture can be copied from, copied to and sampled; the flags only add further uses to
    // this base.
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) imageInfo.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) imageInfo.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::STORAGE) imageInfo.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Needed for cube views later on, since Vulkan refuses them on an image created without this
    // bit.
    if (desc.flags & RenderTextureFlag::CUBE) imageInfo.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    // Custom sample positions affect how depth data may be stored, so Vulkan has to know about
    // them when a depth image is created.
    if (isDepthTarget(desc) && desc.multisampling.sampleLocationsEnabled) {
        imageInfo.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

    // Vulkan requires every one of these to be at least 1. The check comes before creation, so the
    // texture is left without image, memory or view.
    if (desc.width == 0 || desc.height == 0 || desc.depth == 0 || desc.mipLevels == 0 || desc.arraySize == 0) {
        reportVulkanFailure("vmaCreateImage", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkResult result = vkCreateImage(device->vk, &imageInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vmaCreateImage", result);
        vk = VK_NULL_HANDLE;
        return;
    }

    VkImageMemoryRequirementsInfo2 requirementsInfo = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2};
    requirementsInfo.image = vk;
    VkMemoryDedicatedRequirements dedicatedRequirements = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS};
    VkMemoryRequirements2 requirements = {VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
    requirements.pNext = &dedicatedRequirements;
    vkGetImageMemoryRequirements2(device->vk, &requirementsInfo, &requirements);

    VulkanAllocationRequest request;
    request.requirements = requirements.memoryRequirements;
    request.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    request.dedicated = desc.committed;
    // Inside a pool the driver's preference is dropped, because the texture is meant to share the
    // pool's blocks. Outside a pool, a preference and a requirement both lead to a dedicated
    // allocation.
    request.prefersDedicated = pool == nullptr && (dedicatedRequirements.prefersDedicatedAllocation || dedicatedRequirements.requiresDedicatedAllocation);
    request.optimalImage = imageInfo.tiling == VK_IMAGE_TILING_OPTIMAL;
    request.pool = pool != nullptr ? pool->vk.get() : nullptr;
    if (request.pool == nullptr && (request.dedicated || request.prefersDedicated)) {
        request.dedicatedImage = vk;
    }
    // An image that must have its own allocation cannot be placed in a pool's shared memory. This
    // is treated as a failure and takes the common clean-up path below.
    if (request.pool != nullptr && dedicatedRequirements.requiresDedicatedAllocation) {
        result = VK_ERROR_FEATURE_NOT_PRESENT;
    } else {
        result = device->allocator->allocate(request, &allocation);
    }
    if (result == VK_SUCCESS) {
        result = vkBindImageMemory(device->vk, vk, allocation->memory, allocation->offset);
    }
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vmaCreateImage", result);
        device->allocator->free(allocation);
        allocation = nullptr;
        vkDestroyImage(device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
        return;
    }

    // The range must be filled before the view is created, because createImageView() copies it
    // into its create info. A failed view is reported but does not undo the texture: the image and
    // its memory stay valid and only imageView is null.
    imageFormat = imageInfo.format;
    fillSubresourceRange();
    createImageView(imageFormat);
}

// The default view is always the texture's own and goes first, since a view must not outlive its
// image. The image and memory are released only when ownsImage is set; otherwise they belong to
// someone else.
VulkanTexture::~VulkanTexture() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->vk, imageView, nullptr);
    }
    if (ownsImage && vk != VK_NULL_HANDLE) {
        vkDestroyImage(device->vk, vk, nullptr);
        device->allocator->free(allocation);
    }
}

// Differs from the view range for the combined format: Vulkan expects a layout transition of a
// depth and stencil image to name both aspects, unless separate layouts are enabled, while
// fillSubresourceRange() names depth alone.
VkImageAspectFlags VulkanTexture::barrierAspect() const {
    if (!isDepthTarget(desc)) {
        return VK_IMAGE_ASPECT_COLOR_BIT;
    }
    if (desc.format == RenderFormat::D32_FLOAT_S8_UINT) {
        return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    }
    return VK_IMAGE_ASPECT_DEPTH_BIT;
}

void VulkanTexture::fillSubresourceRange() {
    imageSubresourceRange.aspectMask = isDepthTarget(desc) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    imageSubresourceRange.baseMipLevel = 0;
    imageSubresourceRange.levelCount = desc.mipLevels;
    imageSubresourceRange.baseArrayLayer = 0;
    imageSubresourceRange.layerCount = desc.arraySize;
}

// Creates the default view over all mips and layers. It reads imageSubresourceRange and stores its
// result in imageView without destroying an earlier view, so it expects none to exist.
VkResult VulkanTexture::createImageView(VkFormat format) {
    VkImageViewCreateInfo createInfo = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    createInfo.image = vk;
    createInfo.format = format;
    createInfo.subresourceRange = imageSubresourceRange;
    createInfo.viewType = toVkImageViewType(toViewDimension(desc.dimension), desc.arraySize);
    VkResult result = vkCreateImageView(device->vk, &createInfo, nullptr, &imageView);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateImageView", result);
        imageView = VK_NULL_HANDLE;
    }
    return result;
}

// The view keeps a non-const pointer to this texture, hence the cast. The texture must outlive the
// view, whose destructor reaches the device through it.
std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc &desc) const {
    return std::make_unique<VulkanTextureView>(const_cast<VulkanTexture *>(this), desc);
}

VulkanTextureView::VulkanTextureView(VulkanTexture *texture, const RenderTextureViewDesc &desc, VkImageAspectFlags aspect)
    : texture(texture), desc(desc) {
    const RenderTextureDesc &textureDesc = texture->desc;
    // Limits the requested counts to what remains after the first mip or layer, so a caller can
    // pass a very large count to mean the rest. With 10 mips, a start of 3 and a request of 100,
    // the result is min(100, 10 - 3) = 7. The inner min keeps the unsigned subtraction from
    // wrapping: a start of 12 gives 10 - 10 = 0.
    const uint32_t levelCount = std::min(desc.mipLevels, textureDesc.mipLevels - std::min(desc.mipSlice, textureDesc.mipLevels));
    const uint32_t layerCount = std::min(desc.arraySize, textureDesc.arraySize - std::min(desc.arrayIndex, textureDesc.arraySize));
    subresourceRange.aspectMask = isDepthTarget(textureDesc) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    // A non-zero aspect replaces the default, for instance to view the stencil part of a combined
    // image, which the default depth aspect leaves out.
    if (aspect != 0) {
        subresourceRange.aspectMask = aspect;
    }
    subresourceRange.baseMipLevel = desc.mipSlice;
    subresourceRange.levelCount = levelCount;
    subresourceRange.baseArrayLayer = desc.arrayIndex;
    subresourceRange.layerCount = layerCount;

    auto swizzle = [](RenderSwizzle value) {
        const uint32_t raw = static_cast<uint32_t>(value);
        // Relies on the enum having Vulkan's order, which runs from identity at 0 to alpha at 6.
        // Larger values fall back to identity, leaving the channel as it is.
        return raw <= 6 ? static_cast<VkComponentSwizzle>(raw) : VK_COMPONENT_SWIZZLE_IDENTITY;
    };
    VkImageViewCreateInfo createInfo = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    createInfo.image = texture->vk;
    // Uses the limited layer count, not the requested one, so asking for many layers of a 2D
    // texture that has one gives a plain 2D view, not an array.
    createInfo.viewType = toVkImageViewType(desc.dimension, layerCount);
    createInfo.format = toVk(desc.format);
    createInfo.components = {swizzle(desc.componentMapping.r), swizzle(desc.componentMapping.g), swizzle(desc.componentMapping.b),
                             swizzle(desc.componentMapping.a)};
    createInfo.subresourceRange = subresourceRange;
    VkResult result = vkCreateImageView(texture->device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateImageView", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->vk, vk, nullptr);
    }
}

// ---------------------------------------------------------------- pools

VulkanPool::VulkanPool(VulkanDevice *device, const RenderPoolDesc &desc) : device(device) {
    // Chooses one memory type for the whole pool up front, from the heap type alone. Textures
    // created from the pool later have to fit that type.
    VkMemoryPropertyFlags required = 0, preferred = 0, unwanted = 0;
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT:
        preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case RenderHeapType::UPLOAD:
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        unwanted = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    case RenderHeapType::READBACK:
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    default:
        break;
    }
    uint32_t memoryTypeIndex = 0;
    // The mask of all ones admits every memory type, because no resource exists yet whose
    // requirements could narrow the choice.
    VkResult result = device->allocator->findMemoryTypeIndex(~0u, required, preferred, unwanted, &memoryTypeIndex);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vmaFindMemoryTypeIndex", result);
        return;
    }
    auto memoryPool = std::make_unique<VulkanMemoryPool>(device->allocator.get(), memoryTypeIndex, desc.minBlockCount, desc.maxBlockCount,
                                                         desc.useLinearAlgorithm);
    result = memoryPool->initialize();
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vmaCreatePool", result);
        return;
    }
    // The pool is stored only once it has been initialized, so a non-null vk means it is usable.
    // On the earlier returns vk stays null, which createTexture() checks.
    vk = std::move(memoryPool);
}

VulkanPool::~VulkanPool() = default;

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc &desc) {
    // Buffers take their memory from the general allocator with their own heap
    // type; the pool only remembers them.
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc &desc) {
    // Without this check the texture constructor would see a null memory pool and quietly allocate
    // from general memory. Callers get an empty texture object, not a null pointer.
    if (vk == nullptr) {
        reportVulkanFailure("vmaCreateImage", VK_ERROR_INITIALIZATION_FAILED);
        return std::make_unique<VulkanTexture>();
    }
    return std::make_unique<VulkanTexture>(device, this, desc);
}

// ---------------------------------------------------------------- samplers

VulkanSampler::VulkanSampler(VulkanDevice *device, const RenderSamplerDesc &desc) : device(device) {
    VkSamplerCreateInfo createInfo = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    createInfo.minFilter = toVk(desc.minFilter);
    createInfo.magFilter = toVk(desc.magFilter);
    createInfo.mipmapMode = toVk(desc.mipmapMode);
    createInfo.addressModeU = toVk(desc.addressU);
    createInfo.addressModeV = toVk(desc.addressV);
    createInfo.addressModeW = toVk(desc.addressW);
    createInfo.mipLodBias = desc.mipLODBias;
    createInfo.anisotropyEnable = desc.anisotropyEnabled;
    createInfo.maxAnisotropy = static_cast<float>(desc.maxAnisotropy);
    createInfo.compareEnable = desc.comparisonEnabled;
    // Vulkan uses the comparison only when compareEnable is set, and the border colour only with a
    // border address mode, so an unknown value matters only in those cases.
    createInfo.compareOp = toVk(desc.comparisonFunc);
    createInfo.minLod = desc.minLOD;
    createInfo.maxLod = desc.maxLOD;
    createInfo.borderColor = toVk(desc.borderColor);
    createInfo.unnormalizedCoordinates = VK_FALSE;
    VkResult result = vkCreateSampler(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateSampler", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySampler(device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc &desc) { return std::make_unique<VulkanBuffer>(this, nullptr, desc); }

// The null pool lets the constructor use general memory and honour a driver's wish for a dedicated
// allocation, which pooled textures do not get.
std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc &desc) {
    return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

// Returned even if its memory pool could not be set up; such a pool can still create buffers, as
// they use the general allocator, but its textures come back empty.
std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc &desc) { return std::make_unique<VulkanPool>(this, desc); }

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc &desc) { return std::make_unique<VulkanSampler>(this, desc); }

} // namespace rhi
