// Pure translations and choices of the Vulkan back end, as tables.
#include <gtest/gtest.h>

#include "rhi_vulkan.h"

using namespace rhi;

namespace {

// Typeless formats have no Vulkan counterpart, so each one here must land on a concrete format:
// 32-bit and 16-bit channels become SFLOAT, 8-bit channels and BC1 or BC5 become UNORM, and BC6H
// becomes its unsigned float form. Value 75 lies just past the last format and must give
// VK_FORMAT_UNDEFINED, the same as UNKNOWN.
TEST(RenderFormatTable, TranslatesToVulkan) {
    struct Case {
        RenderFormat format;
        VkFormat expected;
    };
    const Case cases[] = {
        {RenderFormat::UNKNOWN, VK_FORMAT_UNDEFINED},
        {static_cast<RenderFormat>(75), VK_FORMAT_UNDEFINED},
        {RenderFormat::R32G32B32A32_TYPELESS, VK_FORMAT_R32G32B32A32_SFLOAT},
        {RenderFormat::R32G32B32_SINT, VK_FORMAT_R32G32B32_SINT},
        {RenderFormat::R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_UNORM},
        {RenderFormat::R32G32_TYPELESS, VK_FORMAT_R32G32_SFLOAT},
        {RenderFormat::R32G32_UINT, VK_FORMAT_R32G32_UINT},
        {RenderFormat::R32G32_SINT, VK_FORMAT_R32G32_SINT},
        {RenderFormat::R8G8B8A8_TYPELESS, VK_FORMAT_R8G8B8A8_UNORM},
        {RenderFormat::B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
        {RenderFormat::R16G16_TYPELESS, VK_FORMAT_R16G16_SFLOAT},
        {RenderFormat::R32_TYPELESS, VK_FORMAT_R32_SFLOAT},
        {RenderFormat::D32_FLOAT, VK_FORMAT_D32_SFLOAT},
        {RenderFormat::D32_FLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
        {RenderFormat::R32_UINT, VK_FORMAT_R32_UINT},
        {RenderFormat::R8G8_TYPELESS, VK_FORMAT_R8G8_UNORM},
        {RenderFormat::R16_TYPELESS, VK_FORMAT_R16_SFLOAT},
        {RenderFormat::D16_UNORM, VK_FORMAT_D16_UNORM},
        {RenderFormat::R8_TYPELESS, VK_FORMAT_R8_UNORM},
        {RenderFormat::R8_UINT, VK_FORMAT_R8_UINT},
        {RenderFormat::BC1_TYPELESS, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
        {RenderFormat::BC1_UNORM_SRGB, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
        {RenderFormat::BC3_UNORM, VK_FORMAT_BC3_UNORM_BLOCK},
        {RenderFormat::BC4_SNORM, VK_FORMAT_BC4_SNORM_BLOCK},
        {RenderFormat::BC5_TYPELESS, VK_FORMAT_BC5_UNORM_BLOCK},
        {RenderFormat::BC6H_TYPELESS, VK_FORMAT_BC6H_UFLOAT_BLOCK},
        {RenderFormat::BC6H_SF16, VK_FORMAT_BC6H_SFLOAT_BLOCK},
        {RenderFormat::BC7_UNORM_SRGB, VK_FORMAT_BC7_SRGB_BLOCK},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toVk(c.format), c.expected) << "format " << static_cast<uint32_t>(c.format);
    }
}

TEST(RenderFormatTable, EveryFormatHasAVulkanFormat) {
    // Walks raw values instead of names, so a format that toVk leaves out is caught even if the
    // table above has no row for it. The bound is written by hand: a format added after 74 is
    // checked only once the bound is raised.
    for (uint32_t value = 1; value <= 74; value++) {
        EXPECT_NE(toVk(static_cast<RenderFormat>(value)), VK_FORMAT_UNDEFINED) << "format " << value;
    }
}

TEST(RenderFormatTable, SizesOfTexelsAndBlocks) {
    struct Range {
        uint32_t first, last, bytes;
    };
    // Both ends of a range are inclusive, and the ranges cover 1 to 74 without a gap. For
    // block-compressed formats the number is bytes per block, not per texel. Value 0 and the
    // values past 74 must give 1, so a size multiplied by the result does not collapse to zero.
    const Range ranges[] = {{1, 4, 16},  {5, 8, 12},  {9, 18, 8},  {19, 32, 4},  {33, 33, 8},  {34, 36, 4},  {37, 48, 2},
                            {49, 53, 1}, {54, 56, 8}, {57, 62, 16}, {63, 65, 8}, {66, 68, 16}, {69, 71, 16}, {72, 74, 16},
                            {0, 0, 1},   {75, 80, 1}};
    for (const Range &range : ranges) {
        for (uint32_t value = range.first; value <= range.last; value++) {
            EXPECT_EQ(RenderFormatSize(static_cast<RenderFormat>(value)), range.bytes) << "format " << value;
        }
    }
}

// The order matters more than the numbers, since a higher score is preferred when no name decides.
// OTHER must stay at 0: the next test expects a lone OTHER device to be turned down unless it is
// asked for by name.
TEST(DeviceChoice, ScoresByType) {
    EXPECT_EQ(deviceTypeScore(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), 4u);
    EXPECT_EQ(deviceTypeScore(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), 3u);
    EXPECT_EQ(deviceTypeScore(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), 2u);
    EXPECT_EQ(deviceTypeScore(VK_PHYSICAL_DEVICE_TYPE_CPU), 1u);
    EXPECT_EQ(deviceTypeScore(VK_PHYSICAL_DEVICE_TYPE_OTHER), 0u);
}

TEST(DeviceChoice, PicksByPreferredNameThenScore) {
    const auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    const auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    const auto cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
    const auto other = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    struct Case {
        std::vector<VulkanPhysicalDeviceCandidate> candidates;
        std::string preferred;
        int expected;
    };
    // The expected value is an index into candidates, or -1 for no choice. A matching name beats
    // the score, so "igpu" wins at index 1 over a discrete device, and "odd" wins despite its
    // score of 0. A name that matches nothing falls back to the score, and equal scores keep the
    // earlier candidate. Type 7 is outside the known device types and is refused even when its
    // name matches.
    const Case cases[] = {
        {{{"igpu", integrated}, {"dgpu", discrete}}, "", 1},
        {{{"dgpu", discrete}, {"igpu", integrated}}, "", 0},
        {{{"first", discrete}, {"second", discrete}}, "", 0},
        {{{"dgpu", discrete}, {"igpu", integrated}}, "igpu", 1},
        {{{"dgpu", discrete}, {"igpu", integrated}}, "nothing like it", 0},
        {{{"odd", other}}, "", -1},
        {{{"odd", other}, {"llvmpipe", cpu}}, "", 1},
        {{{"odd", other}}, "odd", 0},
        {{{"weird", static_cast<VkPhysicalDeviceType>(7)}}, "weird", -1},
        {{}, "", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(choosePhysicalDevice(c.candidates, c.preferred), c.expected) << "preferred '" << c.preferred << "'";
    }
}

TEST(DeviceChoice, QueueFamilies) {
    const VkQueueFlags all = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    const VkQueueFlags computeCopy = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    const VkQueueFlags copy = VK_QUEUE_TRANSFER_BIT;
    struct Case {
        std::vector<VkQueueFamilyProperties> families;
        uint32_t graphics, compute, copy;
        // One flag per family, in the order of families, set when at least one of the three roles
        // picked that family.
        std::vector<bool> used;
    };
    // A role prefers the family with the fewest extra capabilities: in the second row compute
    // takes family 1 and copy takes family 2, leaving family 0 to graphics. In the third row no
    // compute-only family exists, so compute returns to 0, and the first of two equal copy
    // families wins. With {all, 2} twice, graphics takes 0, compute takes the unused 1, and copy
    // finds both used and takes 0. An empty list still gives index 0 and one used flag.
    const Case cases[] = {
        {{{all, 1}}, 0, 0, 0, {true}},
        {{{all, 16}, {computeCopy, 2}, {copy, 1}}, 0, 1, 2, {true, true, true}},
        {{{all, 16}, {copy, 1}, {copy, 1}}, 0, 0, 1, {true, true, false}},
        // Equal bits: more queues win, then an unused family over a used one.
        {{{all, 1}, {all, 4}}, 1, 1, 1, {false, true}},
        {{{all, 2}, {all, 2}}, 0, 1, 0, {true, true}},
        {{}, 0, 0, 0, {true}},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        const VulkanQueueFamilyChoice choice = chooseQueueFamilies(c.families);
        EXPECT_EQ(choice.graphics, c.graphics) << "case " << i;
        EXPECT_EQ(choice.compute, c.compute) << "case " << i;
        EXPECT_EQ(choice.copy, c.copy) << "case " << i;
        EXPECT_EQ(choice.used, c.used) << "case " << i;
    }
}

TEST(QueueSharing, TheFifthQueueSharesQueueZero) {
    VulkanQueueFamily family;
    family.queues.resize(4);
    std::vector<VulkanCommandQueue *> fakes;
    // The pointers are only identities to put in a set. They point at no object, so nothing in
    // this test may dereference them.
    for (uintptr_t i = 1; i <= 6; i++) {
        fakes.push_back(reinterpret_cast<VulkanCommandQueue *>(i * 64));
    }
    std::vector<uint32_t> chosen;
    // The choice depends on how many virtual queues each queue already holds, so each chosen index
    // must be recorded by an insert before the next call. The counts go from 0,0,0,0 to 1,1,1,1
    // over four rounds; the fifth round sees a tie and takes the lowest index, 0.
    for (int i = 0; i < 5; i++) {
        const uint32_t index = family.leastUsedQueueIndex();
        chosen.push_back(index);
        family.queues[index].virtualQueues.insert(fakes[i]);
    }
    EXPECT_EQ(chosen, (std::vector<uint32_t>{0, 1, 2, 3, 0}));
    // Taking the second away and adding another fills queue 1 again.
    family.queues[1].virtualQueues.erase(fakes[1]);
    // The counts are now 2, 0, 1, 1, so the emptied queue 1 is the single minimum.
    EXPECT_EQ(family.leastUsedQueueIndex(), 1u);
}

TEST(DescriptorIndices, FlatIndexToBindingAndElement) {
    // Each range gives its type, descriptor count and binding number. The counts 1, 3 and 1 make
    // five flat indices. The last binding is 5, not 2, so that a mix-up between a range's position
    // and its binding number shows.
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 3, 1, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 5, nullptr},
    };
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 3;
    VulkanDescriptorIndexTable table;
    table.build(desc);
    ASSERT_EQ(table.size(), 5u);
    struct Expected {
        uint32_t range, element;
    };
    const Expected expected[] = {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 0}};
    const uint32_t bindings[] = {0, 1, 1, 1, 5};
    for (uint32_t i = 0; i < 5; i++) {
        // The table stores the position of the range, which is not the Vulkan binding number; that
        // is read from the range afterwards. Flat index 4 gives range 2, whose binding is 5.
        EXPECT_EQ(table.descriptorBindingIndices[i], expected[i].range) << i;
        // The base is the flat index at which the range starts, so subtracting it leaves the array
        // element. Index 3 has base 1 and is therefore element 2 of the texture range.
        EXPECT_EQ(i - table.descriptorIndexBases[i], expected[i].element) << i;
        EXPECT_EQ(ranges[table.descriptorBindingIndices[i]].binding, bindings[i]) << i;
    }
}

TEST(BarrierStages, VulkanStagesByDeviceCapabilities) {
    const VkPipelineStageFlags graphics = 0x78E;
    struct Case {
        RenderBarrierStages stages;
        bool geometry, raytracing;
        VkPipelineStageFlags expected;
    };
    // Vulkan forbids naming a stage whose feature is not enabled, so 0x40 may appear only with
    // geometry and the two high compute bits only with raytracing. NONE and COPY give the same
    // result whatever the device can do, and combined stages give the union of their bits.
    const Case cases[] = {
        {RenderBarrierStage::NONE, true, true, 0},
        {RenderBarrierStage::GRAPHICS, false, false, graphics},
        {RenderBarrierStage::GRAPHICS, true, false, graphics | 0x40},
        {RenderBarrierStage::COMPUTE, false, false, 0x800},
        {RenderBarrierStage::COMPUTE, false, true, 0x800 | 0x200000 | 0x2000000},
        {RenderBarrierStage::COPY, true, true, 0x1000 | 0x4000},
        {RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, true, false, graphics | 0x40 | 0x800},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toVkPipelineStages(c.stages, c.geometry, c.raytracing), c.expected) << "stages " << c.stages;
    }
}

TEST(TextureLayouts, MapToVulkanLayouts) {
    // The position in the array is the numeric value of the layout, so reordering the enumeration
    // means reordering this list. Values 6 and 8 share the transfer source layout, and 7 and 9 the
    // transfer destination layout.
    const VkImageLayout expected[] = {VK_IMAGE_LAYOUT_UNDEFINED,
                                      VK_IMAGE_LAYOUT_GENERAL,
                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                      VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                      VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                                      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                      VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                      VK_IMAGE_LAYOUT_UNDEFINED};
    for (uint32_t value = 0; value < std::size(expected); value++) {
        EXPECT_EQ(toVk(static_cast<RenderTextureLayout>(value)), expected[value]) << value;
    }
}

TEST(CopyRegions, PlacedFootprintRoundsRowsToBlocks) {
    struct Case {
        RenderFormat format;
        uint32_t rowLength, imageHeight;
    };
    // BC formats store blocks of 4 by 4 texels, so a footprint 10 wide and 6 high takes 12 by 8
    // texels in the buffer. An uncompressed format needs no rounding and keeps 10 by 6.
    const Case cases[] = {{RenderFormat::BC1_UNORM, 12, 8}, {RenderFormat::BC7_UNORM_SRGB, 12, 8}, {RenderFormat::R8G8B8A8_UNORM, 10, 6}};
    for (const Case &c : cases) {
        const auto footprint = RenderTextureCopyLocation::PlacedFootprint(nullptr, c.format, 10, 6, 1, 10, 256);
        const auto subresource = RenderTextureCopyLocation::Subresource(nullptr, 2, 3);
        // The null resources are enough because only the numbers are translated. The image extent
        // must stay at the unrounded 10 by 6, as the rounding describes the buffer's layout and
        // not the area copied. The image offset of 4 and 8 is a multiple of the block size, as
        // compressed formats require.
        const VkBufferImageCopy region = toVkBufferImageCopy(subresource, footprint, c.format, VK_IMAGE_ASPECT_COLOR_BIT, 4, 8, 0);
        EXPECT_EQ(region.bufferOffset, 256u);
        EXPECT_EQ(region.bufferRowLength, c.rowLength);
        EXPECT_EQ(region.bufferImageHeight, c.imageHeight);
        EXPECT_EQ(region.imageExtent.width, 10u);
        EXPECT_EQ(region.imageExtent.height, 6u);
        EXPECT_EQ(region.imageSubresource.mipLevel, 2u);
        EXPECT_EQ(region.imageSubresource.baseArrayLayer, 3u);
        EXPECT_EQ(region.imageOffset.x, 4);
        EXPECT_EQ(region.imageOffset.y, 8);
    }
}

TEST(ClearRects, WholeFramebufferOrEachRectangle) {
    std::vector<VkClearRect> rects;
    // With no rectangles given, one rectangle must cover the whole framebuffer.
    clearCommonRectVector(640, 480, nullptr, 0, rects);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect.extent.width, 640u);
    EXPECT_EQ(rects[0].rect.extent.height, 480u);
    EXPECT_EQ(rects[0].layerCount, 1u);

    const RenderRect given[] = {{10, 20, 30, 60}, {0, 0, 1, 1}};
    // The vector still holds the rectangle from the first call. A size of 2 afterwards, not 3,
    // shows that the function replaces the contents instead of appending.
    clearCommonRectVector(640, 480, given, 2, rects);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].rect.offset.x, 10);
    EXPECT_EQ(rects[0].rect.offset.y, 20);
    // RenderRect holds edges while Vulkan wants an extent, so the width is 30 - 10 = 20 and the
    // height 60 - 20 = 40.
    EXPECT_EQ(rects[0].rect.extent.width, 20u);
    EXPECT_EQ(rects[0].rect.extent.height, 40u);
    EXPECT_EQ(rects[1].rect.extent.width, 1u);
}

TEST(Timestamps, TicksToNanoseconds) {
    EXPECT_EQ(timestampFactor(1.0f), 65536u);
    EXPECT_EQ(ticksToNanoseconds(123456789, timestampFactor(1.0f)), 123456789u);
    EXPECT_EQ(timestampFactor(52.08f), 3413115u);
    EXPECT_EQ(ticksToNanoseconds(1000000, timestampFactor(52.08f)), 52080001u);
    // The product needs more than 64 bits.
    EXPECT_EQ(ticksToNanoseconds(1ull << 60, 65536u * 4), 1ull << 62);
}

TEST(PipelineTables, ViewportCountIsAtLeastOne) {
    struct Case {
        uint32_t targets;
        bool multiViewport;
        uint32_t expected;
    };
    // Without multiViewport Vulkan allows only one viewport, whatever the number of targets. With
    // it there is one per target, but never zero: a pipeline with no colour targets still gets
    // one.
    const Case cases[] = {{0, false, 1}, {0, true, 1}, {1, false, 1}, {2, false, 1}, {2, true, 2}, {8, true, 8}};
    for (const Case &c : cases) {
        EXPECT_EQ(VulkanGraphicsPipeline::viewportCount(c.targets, c.multiViewport), c.expected) << c.targets << " " << c.multiViewport;
    }
}

TEST(PipelineTables, SpecialisationEntriesInGivenOrder) {
    // The ids are deliberately unsorted, so the checks below can tell the given order from a
    // sorted one.
    const RenderSpecConstant constants[] = {{2, 5}, {0, 1}, {7, 0x3F800000}};
    VulkanSpecialization specialization;
    specialization.build(constants, 3);
    const VkSpecializationInfo *info = specialization.get();
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->mapEntryCount, 3u);
    EXPECT_EQ(info->dataSize, 12u);
    const uint32_t ids[] = {2, 0, 7};
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(info->pMapEntries[i].constantID, ids[i]);
        // The values are packed as 32-bit words in the same order as the entries, giving offsets
        // 0, 4 and 8 and a total of 12 bytes.
        EXPECT_EQ(info->pMapEntries[i].offset, 4 * i);
        EXPECT_EQ(info->pMapEntries[i].size, 4u);
    }
    EXPECT_EQ(static_cast<const uint32_t *>(info->pData)[2], 0x3F800000u);
    // Building again with no constants must drop the earlier entries. A null pointer from get is
    // what Vulkan takes as no specialisation.
    specialization.build(nullptr, 0);
    EXPECT_EQ(specialization.get(), nullptr);
}

TEST(PipelineTables, EnumerationsOutsideTheirRange) {
    EXPECT_EQ(toVk(RenderBlend::INV_SRC1_ALPHA), VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
    // Inputs without a translation give 0x7FFFFFFF, which is no usable Vulkan value, instead of
    // passing for a real setting. The front face is the exception here: UNKNOWN becomes clockwise.
    EXPECT_EQ(toVk(RenderBlend::UNKNOWN), static_cast<VkBlendFactor>(0x7FFFFFFF));
    EXPECT_EQ(toVk(RenderLogicOperation::EQUIV), VK_LOGIC_OP_EQUIVALENT);
    EXPECT_EQ(toVk(RenderFrontFace::UNKNOWN), VK_FRONT_FACE_CLOCKWISE);
    EXPECT_EQ(toVk(RenderPrimitiveTopology::TRIANGLE_FAN), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN);
    EXPECT_EQ(toVk(RenderComparisonFunction::ALWAYS), VK_COMPARE_OP_ALWAYS);
    EXPECT_EQ(toVk(RenderComparisonFunction::UNKNOWN), static_cast<VkCompareOp>(0x7FFFFFFF));
    EXPECT_EQ(toVk(RenderBorderColor::OPAQUE_WHITE), VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
    EXPECT_EQ(toVk(RenderTextureAddressMode::MIRROR_ONCE), VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
    EXPECT_EQ(toVk(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(toVk(RenderDescriptorRangeType::UNKNOWN), static_cast<VkDescriptorType>(0x7FFFFFFF));
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::PIXEL | RenderShaderStageFlag::VERTEX),
              VkShaderStageFlags(VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_VERTEX_BIT));
    // Only formats that can hold indices have an index type, so R32_FLOAT yields the out-of-range
    // value although it is 32 bits wide.
    EXPECT_EQ(toVkIndexType(RenderFormat::R16_UINT), VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(toVkIndexType(RenderFormat::R8_UINT), VK_INDEX_TYPE_UINT8_EXT);
    EXPECT_EQ(toVkIndexType(RenderFormat::R32_FLOAT), static_cast<VkIndexType>(0x7FFFFFFF));
}

TEST(ResourceTables, BufferUsage) {
    struct Case {
        RenderBufferDesc desc;
        bool deviceAddress;
        VkBufferUsageFlags expected;
    };
    const VkBufferUsageFlags copy = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // Default buffers get both transfer directions on top of their flags, while upload buffers can
    // only be a copy source and readback buffers only a destination. The device address bit needs
    // both device support and a suitable use: among these rows CONSTANT gets it, but vertex and
    // index buffers, upload and readback do not, even with deviceAddress true.
    const Case cases[] = {
        {RenderBufferDesc::DefaultBuffer(16, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED), false,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | copy},
        {RenderBufferDesc::DefaultBuffer(16, RenderBufferFlag::CONSTANT), true,
         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | copy},
        {RenderBufferDesc::DefaultBuffer(16, RenderBufferFlag::CONSTANT), false, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | copy},
        {RenderBufferDesc::DefaultBuffer(16, RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX), true,
         VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | copy},
        {RenderBufferDesc::UploadBuffer(16), true, VK_BUFFER_USAGE_TRANSFER_SRC_BIT},
        {RenderBufferDesc::ReadbackBuffer(16), true, VK_BUFFER_USAGE_TRANSFER_DST_BIT},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(toVkBufferUsage(cases[i].desc, cases[i].deviceAddress), cases[i].expected) << "case " << i;
    }
}

// The second argument is the number of array layers. 1D and 2D views turn into array views above
// one layer, whereas a cube uses six layers for its faces, so only 12 layers, meaning two cubes,
// need the cube array type.
TEST(ResourceTables, ViewTypes) {
    EXPECT_EQ(toVkImageViewType(RenderTextureViewDimension::TEXTURE_2D, 1), VK_IMAGE_VIEW_TYPE_2D);
    EXPECT_EQ(toVkImageViewType(RenderTextureViewDimension::TEXTURE_2D, 6), VK_IMAGE_VIEW_TYPE_2D_ARRAY);
    EXPECT_EQ(toVkImageViewType(RenderTextureViewDimension::TEXTURE_1D, 2), VK_IMAGE_VIEW_TYPE_1D_ARRAY);
    EXPECT_EQ(toVkImageViewType(RenderTextureViewDimension::TEXTURE_CUBE, 6), VK_IMAGE_VIEW_TYPE_CUBE);
    EXPECT_EQ(toVkImageViewType(RenderTextureViewDimension::TEXTURE_CUBE, 12), VK_IMAGE_VIEW_TYPE_CUBE_ARRAY);
    EXPECT_EQ(toVkImageViewType(RenderTextureViewDimension::UNKNOWN, 1), static_cast<VkImageViewType>(0x7FFFFFFF));
}

} // namespace
