// Acceleration structures, their build information, ray-tracing pipelines,
// shader binding tables and tracing: the arithmetic as tables, the rest on
// lavapipe by what a traced image holds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fill_cs.spv.h"
#include "rhi_test_device.hpp"
#include "trace_ch.spv.h"
#include "trace_ms.spv.h"
#include "trace_rg.spv.h"

using namespace rhi;
using rhi_test::GpuTest;
using rhi_test::makeShader;

namespace {

// The build data is a plain byte vector, so the record is copied out with memcpy instead of being
// read through a cast pointer, which could break alignment and aliasing rules. The index is not
// checked: a caller has to know that the vector holds at least index + 1 records.
VkAccelerationStructureGeometryKHR geometryRecord(const RenderBottomLevelASBuildInfo &info, size_t index) {
    VkAccelerationStructureGeometryKHR geometry;
    memcpy(&geometry, info.buildData.data() + index * sizeof(geometry), sizeof(geometry));
    return geometry;
}

// Works as geometryRecord does, on the instance bytes. A Vulkan instance record takes 64 bytes, so
// index 1 reads bytes 64 to 127, and the caller again vouches for the size.
VkAccelerationStructureInstanceKHR instanceRecord(const RenderTopLevelASBuildInfo &info, size_t index) {
    VkAccelerationStructureInstanceKHR instance;
    memcpy(&instance, info.instancesBufferData.data() + index * sizeof(instance), sizeof(instance));
    return instance;
}

// ---------------------------------------------------------------- tables

TEST(RaytracingTables, ShaderTypeStages) {
    // The last two rows cast raw numbers to the enum. The lookup has to answer them with an empty
    // stage, as it does UNKNOWN, and not with the bit of some neighbouring type.
    const struct {
        RenderRaytracingShaderType type;
        VkShaderStageFlagBits stage;
    } cases[] = {
        {RenderRaytracingShaderType::UNKNOWN, VkShaderStageFlagBits(0)},
        {RenderRaytracingShaderType::RAYGEN, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
        {RenderRaytracingShaderType::MISS, VK_SHADER_STAGE_MISS_BIT_KHR},
        {RenderRaytracingShaderType::CLOSEST_HIT, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
        {RenderRaytracingShaderType::ANY_HIT, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
        {RenderRaytracingShaderType::INTERSECTION, VK_SHADER_STAGE_INTERSECTION_BIT_KHR},
        {RenderRaytracingShaderType::CALLABLE, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
        {RenderRaytracingShaderType(7), VkShaderStageFlagBits(0)},
        {RenderRaytracingShaderType(0xFFFFFFFFu), VkShaderStageFlagBits(0)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toVk(c.type), c.stage) << "type " << uint32_t(c.type);
    }
}

TEST(RaytracingTables, BuildPreferenceFlags) {
    // Vulkan does not allow both preference bits in one build, so asking for both has to yield a
    // single one: the last row fixes that fast trace wins. Asking for neither sets no bit.
    const struct {
        bool fastBuild, fastTrace;
        VkBuildAccelerationStructureFlagsKHR flags;
    } cases[] = {
        {false, false, 0},
        {true, false, VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR},
        {false, true, VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR},
        {true, true, VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toVkBuildFlags(c.fastBuild, c.fastTrace), c.flags) << c.fastBuild << " " << c.fastTrace;
    }
}

TEST(RaytracingTables, SizesAlignUpTo256) {
    // Zero stays zero and an exact multiple is not pushed up to the next one. The last row needs
    // more than 32 bits: 0x123456789 rounds to 0x123456800, and arithmetic in 32 bits would lose
    // its leading digit.
    const struct {
        uint64_t size, aligned;
    } cases[] = {
        {0, 0}, {1, 256}, {255, 256}, {256, 256}, {257, 512}, {512, 512}, {0x10001, 0x10100}, {0x123456789ull, 0x123456800ull},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(alignAccelerationStructureSize(c.size), c.aligned) << c.size;
    }
}

TEST(RaytracingTables, BindingTableStride) {
    // The expected strides follow from rounding the handle size up to the handle alignment first
    // and the result up to the base alignment second. For {20, 24, 16}, 20 becomes 24 and then 32,
    // which also shows that the handle alignment need not be a power of two. An alignment of 0
    // means no rounding, so {20, 8, 0} stops at 24, and a handle size of 0 gives a stride of 0.
    const struct {
        uint32_t handleSize, handleAlignment, baseAlignment, stride;
    } cases[] = {
        {32, 32, 64, 64}, {32, 16, 32, 32}, {20, 8, 32, 32}, {64, 32, 32, 64}, {33, 16, 64, 64},
        {65, 16, 64, 128}, {20, 8, 0, 24}, {24, 0, 0, 24}, {20, 24, 16, 32}, {0, 16, 64, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shaderBindingTableStride(c.handleSize, c.handleAlignment, c.baseAlignment), c.stride)
            << c.handleSize << " " << c.handleAlignment << " " << c.baseAlignment;
    }
}

// Byte k of the handle of group g.
uint8_t handleByte(uint32_t group, uint32_t k) { return uint8_t(0x10 * (group + 1) + k); }

// Packs the handles back to back with no padding, the layout in which Vulkan returns group
// handles. For the sizes used here no byte is zero: the largest case has 13 groups of 32 bytes,
// ending at 0xD0 + 0x1F = 0xEF. A handle byte therefore can't be mistaken for padding.
std::vector<uint8_t> makeHandles(uint32_t groupCount, uint32_t handleSize) {
    std::vector<uint8_t> handles(size_t(groupCount) * handleSize);
    for (uint32_t g = 0; g < groupCount; g++) {
        for (uint32_t k = 0; k < handleSize; k++) {
            handles[size_t(g) * handleSize + k] = handleByte(g, k);
        }
    }
    return handles;
}

TEST(RaytracingTables, BindingTableLayoutAndRecords) {
    struct Region {
        uint64_t offset, size;
        uint32_t stride;
    };
    // Regions follow one another in the order ray generation, miss, hit, callable, each as long as
    // its count times the stride. In the first row the stride is 64, so the regions start at 0, 64
    // and 192 and end at 384, which rounds up to a table of 512 bytes. An empty region is all zero
    // and takes no room: in the third row the hit region starts at 32, right behind ray
    // generation.
    const struct {
        uint32_t handleSize, handleAlignment, baseAlignment;
        uint32_t counts[4];
        Region regions[4];
        size_t tableSize;
    } cases[] = {
        {32, 32, 64, {1, 2, 3, 0}, {{0, 64, 64}, {64, 128, 64}, {192, 192, 64}, {0, 0, 0}}, 512},
        {32, 16, 32, {1, 1, 2, 0}, {{0, 32, 32}, {32, 32, 32}, {64, 64, 32}, {0, 0, 0}}, 256},
        {20, 8, 32, {1, 0, 2, 1}, {{0, 32, 32}, {0, 0, 0}, {32, 64, 32}, {96, 32, 32}}, 256},
        {32, 32, 64, {1, 4, 4, 4}, {{0, 64, 64}, {64, 256, 64}, {320, 256, 64}, {576, 256, 64}}, 1024},
        {32, 16, 32, {0, 0, 0, 0}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0},
        {32, 16, 32, {0, 3, 0, 0}, {{0, 0, 0}, {0, 96, 32}, {0, 0, 0}, {0, 0, 0}}, 256},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "handle " << c.handleSize << " counts " << c.counts[0] << c.counts[1] << c.counts[2] << c.counts[3]);
        // Programs run backwards through the groups, so that a record's
        // handle comes from its program and not from its position.
        const uint32_t groupCount = c.counts[0] + c.counts[1] + c.counts[2] + c.counts[3];
        std::vector<RenderPipelineProgram> programs(groupCount);
        for (uint32_t i = 0; i < groupCount; i++) {
            // With six groups the programs read 5, 4, 3, 2, 1, 0, so record 0 has to carry the
            // handle of group 5.
            programs[i] = groupCount - 1 - i;
        }
        RenderShaderBindingGroups groups;
        RenderShaderBindingGroup *lists[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
        uint32_t first = 0;
        for (uint32_t r = 0; r < 4; r++) {
            // An empty list comes as a null pointer with a count of zero, so the fill must go by
            // the count before it reads the pointer.
            lists[r]->pipelinePrograms = c.counts[r] != 0 ? programs.data() + first : nullptr;
            lists[r]->pipelineProgramsCount = c.counts[r];
            first += c.counts[r];
        }
        const std::vector<uint8_t> handles = makeHandles(groupCount, c.handleSize);

        RenderShaderBindingTableInfo table;
        // The old content is longer than the largest table in the cases, 1024 bytes, so the fill
        // has to shrink the vector as well as overwrite it. A leftover 0xEE in the padding would
        // fail the byte comparison at the end.
        table.tableBufferData.assign(4096, 0xEE); // an earlier table's bytes
        fillShaderBindingTable(table, groups, handles.data(), groupCount, c.handleSize, c.handleAlignment, c.baseAlignment);

        const RenderShaderBindingGroupInfo *infos[4] = {&table.groups.rayGen, &table.groups.miss, &table.groups.hitGroup, &table.groups.callable};
        for (uint32_t r = 0; r < 4; r++) {
            EXPECT_EQ(infos[r]->offset, c.regions[r].offset) << "region " << r;
            EXPECT_EQ(infos[r]->size, c.regions[r].size) << "region " << r;
            EXPECT_EQ(infos[r]->stride, c.regions[r].stride) << "region " << r;
            EXPECT_EQ(infos[r]->startIndex, 0u) << "region " << r;
        }
        ASSERT_EQ(table.tableBufferData.size(), c.tableSize);

        // Every byte is either a handle byte of the record's program or zero.
        std::vector<uint8_t> expected(c.tableSize, 0);
        // Restarts the running position in the program list, which the loop that set up the groups
        // left at the total count.
        first = 0;
        for (uint32_t r = 0; r < 4; r++) {
            for (uint32_t j = 0; j < c.counts[r]; j++) {
                const uint32_t program = programs[first + j];
                for (uint32_t k = 0; k < c.handleSize; k++) {
                    // Record j of a region starts at the region's offset plus j strides. In the
                    // first case the third hit record lies at 192 + 2 * 64 = 320, and its program
                    // is programs[1 + 2 + 2] = 0, so the bytes there run from 0x10 upwards. Bytes
                    // between the handle's end and the next record stay zero.
                    expected[c.regions[r].offset + uint64_t(j) * c.regions[r].stride + k] = handleByte(program, k);
                }
            }
            first += c.counts[r];
        }
        EXPECT_EQ(table.tableBufferData, expected);
    }
}

TEST(RaytracingTables, UnknownProgramsLeaveNullRecords) {
    const uint32_t handleSize = 32;
    const std::vector<uint8_t> handles = makeHandles(3, handleSize);
    const RenderPipelineProgram rayGen[] = {2};
    // There are three handles, so program 3 is just past the end and VK_SHADER_UNUSED_KHR far past
    // it. Neither may be used to index the handles; both records have to stay zero, which Vulkan
    // treats as a miss record without a shader. The valid program 0 behind them shows that such
    // records still take up their place.
    const RenderPipelineProgram miss[] = {3, VK_SHADER_UNUSED_KHR, 0};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.miss = {miss, 3};
    RenderShaderBindingTableInfo table;
    fillShaderBindingTable(table, groups, handles.data(), 3, handleSize, 16, 32);
    ASSERT_EQ(table.tableBufferData.size(), 256u);
    std::vector<uint8_t> expected(256, 0);
    for (uint32_t k = 0; k < handleSize; k++) {
        expected[k] = handleByte(2, k);
        // The miss region starts at 32, after the one ray-generation record, and program 0 is its
        // third record, so its handle lands at byte 96.
        expected[32 + 2 * 32 + k] = handleByte(0, k);
    }
    EXPECT_EQ(table.tableBufferData, expected);
}

// ---------------------------------------------------------------- on the device

class RaytracingTest : public GpuTest {
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so a device without
    // ray tracing is reported here and not by some later call that needs it.
    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_TRUE(device->getCapabilities().raytracing) << "lavapipe offers ray tracing";
    }

    // Gives the address that a buffer reference with this offset should turn into inside a build
    // record.
    uint64_t addressOf(const RenderBuffer *buffer, uint64_t offset = 0) { return buffer->getDeviceAddress() + offset; }
};

TEST_F(RaytracingTest, BottomLevelBuildInfoCountsTrianglesPerMesh) {
    // Holds 36 vertices of three floats, 12 bytes each. The build information is checked for
    // counts, sizes and addresses only, so the positions themselves don't matter.
    std::vector<float> vertices(3 * 36);
    for (size_t i = 0; i < vertices.size(); i++) {
        vertices[i] = float(i % 7) * 0.25f;
    }
    std::vector<uint32_t> indices(36);
    for (uint32_t i = 0; i < 36; i++) {
        // As 5 and 36 share no factor, this visits each vertex from 0 to 35 exactly once.
        indices[i] = (i * 5) % 36;
    }
    auto vertexBuffer = uploadBuffer(vertices.data(), vertices.size() * 4, RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    auto indexBuffer = uploadBuffer(indices.data(), indices.size() * 4, RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);

    RenderBottomLevelASMesh indexed;
    indexed.indexBuffer = {indexBuffer.get(), 0};
    indexed.vertexBuffer = {vertexBuffer.get(), 0};
    indexed.indexFormat = RenderFormat::R32_UINT;
    indexed.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    indexed.indexCount = 36;
    indexed.vertexCount = 36;
    indexed.vertexStride = 12;
    indexed.isOpaque = true;

    RenderBottomLevelASMesh plain;
    plain.vertexBuffer = {vertexBuffer.get(), 48};
    plain.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    plain.vertexCount = 36;
    plain.vertexStride = 12;

    // One mesh at a time: 36 indices and 36 vertices both make 12 triangles.
    RenderBottomLevelASBuildInfo info;
    device->setBottomLevelASBuildInfo(info, &indexed, 1, true, false);
    EXPECT_EQ(info.meshCount, 1u);
    EXPECT_EQ(info.primitiveCount, 12u);
    // One geometry record takes 96 bytes. The same info object is passed to each call in this
    // test, so every call has to replace the earlier mesh's data and not add to it.
    EXPECT_EQ(info.buildData.size(), 96u);
    device->setBottomLevelASBuildInfo(info, &plain, 1, true, false);
    EXPECT_EQ(info.primitiveCount, 12u);

    // 12 and 5 triangles: 16 vertices hold five whole triangles.
    plain.vertexCount = 16;
    // The array copies both meshes, so the vertex count of plain has to be lowered before this
    // line to take effect.
    const RenderBottomLevelASMesh meshes[] = {indexed, plain};
    device->setBottomLevelASBuildInfo(info, meshes, 2, false, true);
    EXPECT_EQ(info.meshCount, 2u);
    EXPECT_EQ(info.primitiveCount, 17u);
    EXPECT_FALSE(info.preferFastBuild);
    EXPECT_TRUE(info.preferFastTrace);
    ASSERT_EQ(info.buildData.size(), 192u);
    EXPECT_EQ(info.meshPrimitiveCounts, (std::vector<uint32_t>{12, 5}));
    EXPECT_GT(info.scratchSize, 0u);
    EXPECT_GT(info.accelerationStructureSize, 0u);
    // Multiples of 256 let a caller put one structure or scratch region directly behind another,
    // as the trace test does with its top level. Vulkan requires the offset of an acceleration
    // structure in its buffer to be a multiple of 256.
    EXPECT_EQ(info.scratchSize % 256, 0u);
    EXPECT_EQ(info.accelerationStructureSize % 256, 0u);

    const VkAccelerationStructureGeometryKHR first = geometryRecord(info, 0);
    EXPECT_EQ(first.sType, VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    EXPECT_EQ(first.geometryType, VK_GEOMETRY_TYPE_TRIANGLES_KHR);
    // The flag against duplicate any-hit calls is expected on both meshes, while the opaque bit
    // follows isOpaque, which only the first mesh sets.
    EXPECT_EQ(first.flags, VkGeometryFlagsKHR(VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR | VK_GEOMETRY_OPAQUE_BIT_KHR));
    EXPECT_EQ(first.geometry.triangles.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);
    EXPECT_EQ(first.geometry.triangles.vertexData.deviceAddress, addressOf(vertexBuffer.get()));
    EXPECT_EQ(first.geometry.triangles.vertexStride, 12u);
    // Vulkan wants the highest vertex index here and not a count, so 36 vertices give 35.
    EXPECT_EQ(first.geometry.triangles.maxVertex, 35u);
    EXPECT_EQ(first.geometry.triangles.indexType, VK_INDEX_TYPE_UINT32);
    EXPECT_EQ(first.geometry.triangles.indexData.deviceAddress, addressOf(indexBuffer.get()));
    // A null transform address tells Vulkan that the vertices are used as they are.
    EXPECT_EQ(first.geometry.triangles.transformData.deviceAddress, 0u);

    const VkAccelerationStructureGeometryKHR second = geometryRecord(info, 1);
    EXPECT_EQ(second.flags, VkGeometryFlagsKHR(VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR));
    EXPECT_EQ(second.geometry.triangles.vertexData.deviceAddress, addressOf(vertexBuffer.get(), 48));
    EXPECT_EQ(second.geometry.triangles.maxVertex, 15u);
    // Without an index buffer the record has to say so through the index type as well as through a
    // null address; otherwise the build would look for indices.
    EXPECT_EQ(second.geometry.triangles.indexType, VK_INDEX_TYPE_NONE_KHR);
    EXPECT_EQ(second.geometry.triangles.indexData.deviceAddress, 0u);

    // 16-bit indices, and an empty mesh that makes no triangle.
    RenderBottomLevelASMesh shortIndices = indexed;
    shortIndices.indexFormat = RenderFormat::R16_UINT;
    // Seven indices hold two whole triangles, and the one left over is dropped.
    shortIndices.indexCount = 7;
    RenderBottomLevelASMesh empty;
    empty.vertexBuffer = {vertexBuffer.get(), 0};
    empty.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    empty.vertexStride = 12;
    const RenderBottomLevelASMesh more[] = {shortIndices, empty};
    device->setBottomLevelASBuildInfo(info, more, 2, true, false);
    EXPECT_EQ(info.primitiveCount, 2u);
    EXPECT_EQ(info.meshPrimitiveCounts, (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(geometryRecord(info, 0).geometry.triangles.indexType, VK_INDEX_TYPE_UINT16);
    // With no vertices, count minus one would wrap round to 0xFFFFFFFF, so the record has to hold
    // 0 instead.
    EXPECT_EQ(geometryRecord(info, 1).geometry.triangles.maxVertex, 0u);
}

TEST_F(RaytracingTest, TopLevelBuildInfoPacksInstanceRecords) {
    // No structure is ever built in this buffer. It only provides device addresses for the
    // instances to refer to, at offsets 512 and 0.
    auto storage = device->createBuffer(RenderBufferDesc::DefaultBuffer(4096, RenderBufferFlag::ACCELERATION_STRUCTURE));
    RenderTopLevelASInstance instances[2];
    instances[0].bottomLevelAS = {storage.get(), 512};
    // This value and the next two are each one bit wider than their field in the instance record,
    // which has 24 bits for the index, 8 for the mask and 24 for the table offset. The top bit has
    // to be dropped without disturbing its neighbours: 0x1234567 becomes 0x234567, 0x1A5 becomes
    // 0xA5 and 0x1ABCDEF becomes 0xABCDEF.
    instances[0].instanceID = 0x1234567;
    instances[0].instanceMask = 0x1A5;
    instances[0].instanceContributionToHitGroupIndex = 0x1ABCDEF;
    instances[0].cullDisable = true;
    for (int row = 0; row < 3; row++) {
        for (int column = 0; column < 4; column++) {
            // Each element is different, from 0.5 to 11.5, so a swapped row and column or a
            // shifted copy would show. Row 1, column 2 holds 6.5, for example.
            instances[0].transform[row][column] = float(row * 4 + column) + 0.5f;
        }
    }
    instances[1].bottomLevelAS = {storage.get(), 0};
    instances[1].instanceID = 7;
    instances[1].instanceMask = 0xFF;
    instances[1].instanceContributionToHitGroupIndex = 3;
    instances[1].cullDisable = false;

    RenderTopLevelASBuildInfo info;
    device->setTopLevelASBuildInfo(info, instances, 2, true, false);
    EXPECT_EQ(info.instanceCount, 2u);
    EXPECT_TRUE(info.preferFastBuild);
    EXPECT_FALSE(info.preferFastTrace);
    ASSERT_EQ(info.instancesBufferData.size(), 128u);
    EXPECT_GT(info.scratchSize, 0u);
    EXPECT_GT(info.accelerationStructureSize, 0u);
    EXPECT_EQ(info.scratchSize % 256, 0u);
    EXPECT_EQ(info.accelerationStructureSize % 256, 0u);

    const VkAccelerationStructureInstanceKHR first = instanceRecord(info, 0);
    EXPECT_EQ(first.instanceCustomIndex, 0x234567u);
    EXPECT_EQ(first.mask, 0xA5u);
    EXPECT_EQ(first.instanceShaderBindingTableRecordOffset, 0xABCDEFu);
    EXPECT_EQ(first.flags, uint32_t(VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR));
    EXPECT_EQ(first.accelerationStructureReference, addressOf(storage.get(), 512));
    // A byte comparison fits because Vulkan's instance matrix is also stored row by row, three
    // rows of four floats.
    EXPECT_EQ(memcmp(first.transform.matrix, instances[0].transform, sizeof(instances[0].transform)), 0);

    const VkAccelerationStructureInstanceKHR second = instanceRecord(info, 1);
    EXPECT_EQ(second.instanceCustomIndex, 7u);
    EXPECT_EQ(second.mask, 0xFFu);
    EXPECT_EQ(second.instanceShaderBindingTableRecordOffset, 3u);
    EXPECT_EQ(second.flags, 0u);
    EXPECT_EQ(second.accelerationStructureReference, addressOf(storage.get()));

    // The record is filled again for the next build.
    device->setTopLevelASBuildInfo(info, &instances[1], 1, true, false);
    EXPECT_EQ(info.instanceCount, 1u);
    // The data must shrink from two records to one. Keeping the old 128 bytes would leave a stale
    // second instance behind the new one.
    ASSERT_EQ(info.instancesBufferData.size(), 64u);
    EXPECT_EQ(instanceRecord(info, 0).instanceCustomIndex, 7u);
}

// ---------------------------------------------------------------- pipeline and trace

// The shaders' descriptor set: the scene and one uvec2 per pixel.
struct TraceSet : RenderDescriptorSetBase {
    // These are the positions returned by the add calls, not binding numbers. The trace test
    // passes them to the descriptor set when it fills in the scene and the output buffer.
    uint32_t sceneIndex = 0;
    uint32_t outputIndex = 0;
    // Both descriptors have to be added between begin and end, before create makes the set. The
    // same description is later given to TracePipeline, so that the pipeline layout and the set
    // agree.
    explicit TraceSet(RenderDevice *device) {
        begin();
        sceneIndex = addAccelerationStructure(0);
        outputIndex = addReadWriteStructuredBuffer(1);
        end();
        create(device);
    }
};

// A ray-generation, a miss and two closest-hit symbols of one shader told
// apart by a specialisation constant, in two hit groups.
struct TracePipeline {
    // Members are destroyed in reverse order, so the pipeline goes first, then the layout, then
    // the shaders it was made from.
    std::unique_ptr<RenderShader> rayGenShader, missShader, hitShader;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> pipeline;

    TracePipeline(RenderDevice *device, const RenderDescriptorSetDesc &setDesc) {
        rayGenShader = makeShader(device, TraceRG, "main");
        missShader = makeShader(device, TraceMS, "main");
        hitShader = makeShader(device, TraceCH, "main");
        RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        // The 8 bytes are the two 32-bit numbers, width and height, that the trace test pushes
        // before tracing. Only the ray-generation stage can read them.
        layoutBuilder.addPushConstant({0, 0, 0, 8, RenderShaderStageFlag::RAYGEN});
        layoutBuilder.addDescriptorSet(setDesc);
        layoutBuilder.end();
        layout = layoutBuilder.create(device);

        // The constant's value comes back in the traced image: hits through HitA carry 0xA in bits
        // 16 and up of their tag, hits through HitB 0xB. That is how the image tells which hit
        // group ran.
        const RenderSpecConstant tagA = {0, 0xA};
        const RenderSpecConstant tagB = {0, 0xB};
        const RenderRaytracingPipelineLibrarySymbol rayGenSymbols[] = {{"main", RenderRaytracingShaderType::RAYGEN, "RayGen", nullptr, 0}};
        const RenderRaytracingPipelineLibrarySymbol missSymbols[] = {{"main", RenderRaytracingShaderType::MISS, "Miss", nullptr, 0}};
        // Both symbols import the same entry point from the same shader, so the export names are
        // what keeps them apart, and the hit groups below refer to them by those names.
        const RenderRaytracingPipelineLibrarySymbol hitSymbols[] = {
            {"main", RenderRaytracingShaderType::CLOSEST_HIT, "HitA", &tagA, 1},
            {"main", RenderRaytracingShaderType::CLOSEST_HIT, "HitB", &tagB, 1},
        };
        const RenderRaytracingPipelineLibrary libraries[] = {
            {rayGenShader.get(), rayGenSymbols, 1},
            {missShader.get(), missSymbols, 1},
            {hitShader.get(), hitSymbols, 2},
        };
        const RenderRaytracingPipelineHitGroup hitGroups[] = {
            {"GroupA", "HitA", nullptr, nullptr},
            {"GroupB", "HitB", nullptr, nullptr},
        };
        // The description only points at the arrays above, which are local to this constructor, so
        // the pipeline has to be created before they go out of scope.
        RenderRaytracingPipelineDesc desc;
        desc.libraries = libraries;
        desc.librariesCount = 3;
        desc.hitGroups = hitGroups;
        desc.hitGroupsCount = 2;
        desc.pipelineLayout = layout.get();
        // A depth of 1 lets the ray-generation shader trace rays but allows no further trace from
        // a hit or miss shader.
        desc.maxRecursionDepth = 1;
        pipeline = device->createRaytracingPipeline(desc, nullptr);
    }
};

TEST_F(RaytracingTest, PipelineRegistersGroupsUnderExportNames) {
    TraceSet set(device);
    TracePipeline trace(device, set.descriptorSetDesc);
    const auto *pipeline = static_cast<const VulkanRaytracingPipeline *>(trace.pipeline.get());
    ASSERT_NE(pipeline->vk, VK_NULL_HANDLE);
    EXPECT_EQ(pipeline->type, VulkanPipeline::Type::RAYTRACING);
    // The groups are one for ray generation, one for miss and one per hit group. Their numbers
    // follow that order, general symbols first in library order and hit groups after them, and
    // these numbers index the handles in the binding table.
    EXPECT_EQ(pipeline->groupCount, 4u);
    EXPECT_EQ(pipeline->descriptorSetCount, 1u);
    EXPECT_EQ(pipeline->getProgram("RayGen"), 0u);
    EXPECT_EQ(pipeline->getProgram("Miss"), 1u);
    EXPECT_EQ(pipeline->getProgram("GroupA"), 2u);
    EXPECT_EQ(pipeline->getProgram("GroupB"), 3u);
    // Symbols with export names are not known by their import name, and
    // closest-hit symbols are reached only through their hit groups.
    EXPECT_EQ(pipeline->nameProgramMap.count("main"), 0u);
    EXPECT_EQ(pipeline->nameProgramMap.count("HitA"), 0u);
    EXPECT_EQ(pipeline->nameProgramMap.size(), 4u);
    // An unknown name yields the unused marker, which the binding table fill turns into a zero
    // record.
    EXPECT_EQ(pipeline->getProgram("main"), VK_SHADER_UNUSED_KHR);
}

TEST_F(RaytracingTest, BindingTableHoldsThePipelineHandles) {
    TraceSet set(device);
    TracePipeline trace(device, set.descriptorSetDesc);
    const auto *pipeline = static_cast<const VulkanRaytracingPipeline *>(trace.pipeline.get());
    ASSERT_NE(pipeline->vk, VK_NULL_HANDLE);
    const VkPhysicalDeviceRayTracingPipelinePropertiesKHR &properties = vulkanDevice->rtPipelineProperties;
    const uint32_t handleSize = properties.shaderGroupHandleSize;
    std::vector<uint8_t> handles(4 * handleSize);
    // Reads the handles of all four groups straight from Vulkan, packed at handleSize, to have
    // something independent to compare the table with.
    ASSERT_EQ(vkGetRayTracingShaderGroupHandlesKHR(vulkanDevice->vk, pipeline->vk, 0, 4, handles.size(), handles.data()), VK_SUCCESS);

    const RenderPipelineProgram rayGen[] = {pipeline->getProgram("RayGen")};
    const RenderPipelineProgram miss[] = {pipeline->getProgram("Miss")};
    // The hit groups are listed in reverse, so the third record has to hold handle 3 and the
    // fourth handle 2. A table filled by position would have them the other way round.
    const RenderPipelineProgram hits[] = {pipeline->getProgram("GroupB"), pipeline->getProgram("GroupA")};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.miss = {miss, 1};
    groups.hitGroup = {hits, 2};
    RenderShaderBindingTableInfo table;
    device->setShaderBindingTableInfo(table, groups, pipeline, nullptr, 0);

    const uint32_t stride = shaderBindingTableStride(handleSize, properties.shaderGroupHandleAlignment, properties.shaderGroupBaseAlignment);
    ASSERT_GE(stride, handleSize);
    EXPECT_EQ(table.groups.rayGen.offset, 0u);
    EXPECT_EQ(table.groups.miss.offset, stride);
    EXPECT_EQ(table.groups.hitGroup.offset, 2u * stride);
    EXPECT_EQ(table.groups.hitGroup.size, 2u * stride);
    EXPECT_EQ(table.groups.callable.size, 0u);
    // This has to stop the test on a mismatch, as the comparisons below read up to four strides
    // into the table.
    ASSERT_EQ(table.tableBufferData.size(), alignAccelerationStructureSize(4u * stride));
    const uint8_t *data = table.tableBufferData.data();
    EXPECT_EQ(memcmp(data, handles.data() + 0 * handleSize, handleSize), 0);
    EXPECT_EQ(memcmp(data + stride, handles.data() + 1 * handleSize, handleSize), 0);
    EXPECT_EQ(memcmp(data + 2 * stride, handles.data() + 3 * handleSize, handleSize), 0);
    EXPECT_EQ(memcmp(data + 3 * stride, handles.data() + 2 * handleSize, handleSize), 0);

    // A pipeline that is not a ray-tracing one leaves the table as it was.
    RenderPipelineLayoutBuilder computeLayoutBuilder;
    computeLayoutBuilder.begin();
    computeLayoutBuilder.addPushConstant({0, 0, 0, 8, RenderShaderStageFlag::COMPUTE});
    RenderDescriptorSetBuilder fillSet;
    fillSet.begin();
    fillSet.addReadWriteStructuredBuffer(0);
    fillSet.end();
    computeLayoutBuilder.addDescriptorSet(fillSet.descriptorSetDesc);
    computeLayoutBuilder.end();
    auto computeLayout = computeLayoutBuilder.create(device);
    auto computeShader = makeShader(device, FillCS, "CSMain");
    RenderComputePipelineDesc computeDesc;
    computeDesc.pipelineLayout = computeLayout.get();
    computeDesc.computeShader = computeShader.get();
    auto compute = device->createComputePipeline(computeDesc);
    // Taken before the call with the compute pipeline, so that a cleared or resized table would be
    // noticed.
    const std::vector<uint8_t> before = table.tableBufferData;
    device->setShaderBindingTableInfo(table, groups, compute.get(), nullptr, 0);
    EXPECT_EQ(table.tableBufferData, before);
    EXPECT_EQ(table.groups.hitGroup.offset, 2u * stride);
}

// The scene: two triangles in one bottom-level structure (one indexed with
// 16-bit indices, one not), placed three times.
constexpr uint32_t Width = 16;
constexpr uint32_t Height = 12;

struct Triangle {
    float x[3], y[3];
};
// The triangles lie side by side in x and below 0.5 in y. A copy moved up by 0.5 therefore falls
// into the empty upper half, and no pixel can be hit by more than one triangle of the two visible
// instances.
const Triangle Triangles[2] = {
    {{0.10f, 0.45f, 0.12f}, {0.08f, 0.12f, 0.42f}},
    {{0.55f, 0.93f, 0.70f}, {0.06f, 0.10f, 0.44f}},
};

// Projects the point onto the line through a and b, then clamps the position to the segment so
// that points beyond an end are measured to that end. For a = (0, 0), b = (2, 0) and the point (3,
// 1), t is 1.5, clamped to 1, and the distance is about 1.41. The two ends must differ, since
// their squared distance is the divisor.
float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// Whether a point lies in a triangle, and its distance from the triangle's
// edges, so that points too close to call show up.
bool inside(const Triangle &t, float px, float py, float *margin) {
    float sides[3];
    *margin = 1.0f;
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        // The cross product's sign tells on which side of the edge the point lies. For the first
        // triangle and the point (0.2, 0.2) the three values are about 0.038, 0.049 and 0.032, all
        // positive, so it is inside.
        sides[i] = (t.x[j] - t.x[i]) * (py - t.y[i]) - (t.y[j] - t.y[i]) * (px - t.x[i]);
        *margin = std::min(*margin, segmentDistance(px, py, t.x[i], t.y[i], t.x[j], t.y[j]));
    }
    // Accepting all positive or all negative makes the winding irrelevant. A point exactly on an
    // edge gives a zero and counts as outside.
    return (sides[0] > 0 && sides[1] > 0 && sides[2] > 0) || (sides[0] < 0 && sides[1] < 0 && sides[2] < 0);
}

// A pixel whose ray hits nothing has to hold this index and the tag below. No instance can produce
// the index, since instance indices have only 24 bits.
constexpr uint32_t MissIndex = 0xFFFFFFFFu;
constexpr uint32_t MissTag = 0x4D495353u;

TEST_F(RaytracingTest, TracesTwoTrianglesThroughBothLevels) {
    // Geometry: the first triangle's three vertices (and a spare one) at the
    // start, the second's after them.
    std::vector<float> vertices;
    const uint16_t order[4] = {2, 0, 1, 0};
    for (int i = 0; i < 3; i++) {
        vertices.insert(vertices.end(), {Triangles[0].x[i], Triangles[0].y[i], 0.0f});
    }
    // The spare vertex is index 3, which no index refers to. It moves the second triangle to byte
    // 4 * 12 = 48, so a build that ignored the second mesh's buffer offset would draw the first
    // triangle twice.
    vertices.insert(vertices.end(), {9.0f, 9.0f, 9.0f});
    for (int i = 0; i < 3; i++) {
        vertices.insert(vertices.end(), {Triangles[1].x[i], Triangles[1].y[i], 0.0f});
    }
    // The triangle's corners come in the order 2, 0, 1. The fourth entry lies past the mesh's
    // indexCount of 3 and is not part of it.
    const uint16_t indices[4] = {order[0], order[1], order[2], 0};
    auto vertexBuffer = uploadBuffer(vertices.data(), vertices.size() * 4, RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    auto indexBuffer = uploadBuffer(indices, sizeof(indices), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);

    RenderBottomLevelASMesh meshes[2];
    meshes[0].indexBuffer = {indexBuffer.get(), 0};
    meshes[0].vertexBuffer = {vertexBuffer.get(), 0};
    meshes[0].indexFormat = RenderFormat::R16_UINT;
    meshes[0].vertexFormat = RenderFormat::R32G32B32_FLOAT;
    meshes[0].indexCount = 3;
    meshes[0].vertexCount = 4;
    meshes[0].vertexStride = 12;
    meshes[0].isOpaque = true;
    meshes[1].vertexBuffer = {vertexBuffer.get(), 48};
    meshes[1].vertexFormat = RenderFormat::R32G32B32_FLOAT;
    meshes[1].vertexCount = 3;
    meshes[1].vertexStride = 12;
    meshes[1].isOpaque = true;
    RenderBottomLevelASBuildInfo bottomInfo;
    device->setBottomLevelASBuildInfo(bottomInfo, meshes, 2, true, false);
    ASSERT_EQ(bottomInfo.primitiveCount, 2u);

    // Both structures live in one buffer, the top level after the bottom.
    auto storage = device->createBuffer(RenderBufferDesc::DefaultBuffer(bottomInfo.accelerationStructureSize + 64 * 1024,
                                                                        RenderBufferFlag::ACCELERATION_STRUCTURE));
    // Sitting at offset 0, the structure has the address that the instances below refer to as
    // {storage, 0}. It holds nothing until the build recorded further down has run.
    auto bottom = device->createAccelerationStructure(
        {RenderAccelerationStructureType::BOTTOM_LEVEL, {storage.get(), 0}, bottomInfo.accelerationStructureSize});
    ASSERT_NE(static_cast<VulkanAccelerationStructure *>(bottom.get())->vk, VK_NULL_HANDLE);

    // Instance 0 as it is; instance 1 half a unit up with the second hit
    // group and an index wider than 24 bits; instance 2 in front of instance
    // 0 with a mask whose low 8 bits are clear, so no ray ever sees it.
    RenderTopLevelASInstance instances[3];
    for (RenderTopLevelASInstance &instance : instances) {
        instance.bottomLevelAS = {storage.get(), 0};
        // Sets the diagonal of an identity matrix. The last column is the translation, so [1][3]
        // below moves an instance in y and [2][3] in z.
        instance.transform[0][0] = instance.transform[1][1] = instance.transform[2][2] = 1.0f;
        instance.cullDisable = true;
    }
    instances[0].instanceID = 5;
    instances[0].instanceMask = 0xFF;
    instances[1].instanceID = 0x1234567;
    instances[1].instanceMask = 0xFF;
    // Chooses the second record of the hit region, which the table below gives to GroupB.
    // Instances 0 and 2 leave this value at its default.
    instances[1].instanceContributionToHitGroupIndex = 1;
    instances[1].transform[1][3] = 0.5f;
    instances[2].instanceID = 9;
    instances[2].instanceMask = 0x100;
    instances[2].transform[2][3] = -0.5f;
    RenderTopLevelASBuildInfo topInfo;
    device->setTopLevelASBuildInfo(topInfo, instances, 3, true, false);
    // The top level's size is known only after its build information is made, and that needs the
    // storage address for the instances. The buffer was therefore created with a fixed 64 KiB for
    // it, and this check stops the test if that is too little.
    ASSERT_LE(topInfo.accelerationStructureSize, 64u * 1024);
    auto instancesBuffer =
        uploadBuffer(topInfo.instancesBufferData.data(), topInfo.instancesBufferData.size(), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    auto top = device->createAccelerationStructure(
        {RenderAccelerationStructureType::TOP_LEVEL, {storage.get(), bottomInfo.accelerationStructureSize}, topInfo.accelerationStructureSize});
    ASSERT_NE(static_cast<VulkanAccelerationStructure *>(top.get())->vk, VK_NULL_HANDLE);

    // One scratch buffer, each build in a region of its own.
    auto scratch = device->createBuffer(
        RenderBufferDesc::DefaultBuffer(bottomInfo.scratchSize + topInfo.scratchSize, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH));

    TraceSet set(device);
    TracePipeline trace(device, set.descriptorSetDesc);
    ASSERT_NE(static_cast<VulkanRaytracingPipeline *>(trace.pipeline.get())->vk, VK_NULL_HANDLE);
    const RenderPipelineProgram rayGen[] = {trace.pipeline->getProgram("RayGen")};
    const RenderPipelineProgram miss[] = {trace.pipeline->getProgram("Miss")};
    const RenderPipelineProgram hits[] = {trace.pipeline->getProgram("GroupA"), trace.pipeline->getProgram("GroupB")};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.miss = {miss, 1};
    groups.hitGroup = {hits, 2};
    RenderShaderBindingTableInfo table;
    device->setShaderBindingTableInfo(table, groups, trace.pipeline.get(), nullptr, 0);
    ASSERT_FALSE(table.tableBufferData.empty());
    auto tableBuffer = uploadBuffer(table.tableBufferData.data(), table.tableBufferData.size(), RenderBufferFlag::SHADER_BINDING_TABLE);

    // Two 32-bit words per pixel, 16 * 12 * 8 = 1536 bytes in all.
    const size_t outputSize = size_t(Width) * Height * 8;
    auto output = device->createBuffer(RenderBufferDesc::DefaultBuffer(outputSize, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(outputSize));
    set.descriptorSet->setAccelerationStructure(set.sceneIndex, top.get());
    set.descriptorSet->setBuffer(set.outputIndex, output.get());

    list->begin();
    // Every buffer the builds and the trace use is declared in compute work
    // first, so that the barriers between them wait for it.
    RenderBufferBarrier computeBarriers[] = {
        {storage.get(), RenderBufferAccess::WRITE}, {scratch.get(), RenderBufferAccess::WRITE}, {output.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COMPUTE, computeBarriers, 3, nullptr, 0);
    // The bottom level has to be recorded before the top level, whose build reads the structures
    // its instances refer to. The barrier on the storage buffer between the two makes that order
    // hold on the GPU as well.
    list->buildBottomLevelAS(bottom.get(), {scratch.get(), 0}, bottomInfo);
    RenderBufferBarrier builtBarrier = {storage.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COMPUTE, &builtBarrier, 1, nullptr, 0);
    list->buildTopLevelAS(top.get(), {scratch.get(), bottomInfo.scratchSize}, {instancesBuffer.get(), 0}, topInfo);
    // The top level was written into the same storage buffer and the trace reads it, so a barrier
    // on that buffer is needed here too.
    list->barriers(RenderBarrierStage::COMPUTE, &builtBarrier, 1, nullptr, 0);
    list->setPipeline(trace.pipeline.get());
    // The descriptor set and push constant calls below take no layout of their own, so the layout
    // has to be set before them.
    list->setRaytracingPipelineLayout(trace.layout.get());
    list->setRaytracingDescriptorSet(set.descriptorSet.get(), 0);
    const uint32_t size[2] = {Width, Height};
    list->setRaytracingPushConstants(0, size);
    list->traceRays(Width, Height, 1, {tableBuffer.get(), 0}, table.groups);
    RenderBufferBarrier outputBarrier = {output.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &outputBarrier, 1, nullptr, 0);
    list->copyBuffer(readback.get(), output.get());
    RenderBufferBarrier readBarrier = {readback.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &readBarrier, 1, nullptr, 0);
    // Blocks until the GPU has finished; the readback buffer has its final content only after
    // this.
    submitAndWait();

    const std::vector<uint8_t> bytes = readBuffer(readback.get(), outputSize);
    std::vector<uint32_t> words(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), bytes.size());

    uint32_t counts[5] = {}; // misses, then instance 0 and 1 hits of each triangle
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            // Takes the pixel's centre in the unit square, so x runs from 0.03125 for the first
            // column to 0.96875 for the last. The expected picture holds only if the rays start
            // from these same points.
            const float u = (float(x) + 0.5f) / Width;
            const float v = (float(y) + 0.5f) / Height;
            uint32_t expectedIndex = MissIndex;
            uint32_t expectedTag = MissTag;
            int kind = 0;
            for (uint32_t instance = 0; instance < 2 && kind == 0; instance++) {
                for (uint32_t geometry = 0; geometry < 2; geometry++) {
                    float margin = 0.0f;
                    // Instead of moving the triangle up by instance 1's half unit, the point is
                    // moved down by it, which gives the same answer.
                    const bool hit = inside(Triangles[geometry], u, v - 0.5f * float(instance), &margin);
                    // Close to an edge, rounding could make the device and this calculation
                    // disagree, so each tested point has to keep a clear distance. There is no
                    // break after a hit, so both triangles of the instance are checked.
                    ASSERT_GT(margin, 0.002f) << "pixel " << x << "," << y << " lies on an edge";
                    if (hit) {
                        expectedIndex = instance == 0 ? 5u : 0x234567u;
                        // The hit group's constant sits in bits 16 and up and the geometry's
                        // position in the structure in bits 8 and up. The second triangle seen
                        // through instance 1 gives 0xB0100. Both triangles of an instance share
                        // one hit group, so the geometry must not shift the chosen table record.
                        expectedTag = ((instance == 0 ? 0xAu : 0xBu) << 16) | (geometry << 8);
                        kind = 1 + int(instance * 2 + geometry);
                    }
                }
            }
            counts[kind]++;
            const size_t pixel = size_t(y) * Width + x;
            EXPECT_EQ(words[pixel * 2], expectedIndex) << "pixel " << x << "," << y;
            EXPECT_EQ(words[pixel * 2 + 1], expectedTag) << "pixel " << x << "," << y;
        }
    }
    // The picture has misses and hits of both triangles through both instances.
    for (uint32_t kind = 0; kind < 5; kind++) {
        // Without this, a picture lacking one kind of pixel could match pixel by pixel and still
        // leave that case untested.
        EXPECT_GE(counts[kind], 4u) << "kind " << kind;
    }
}

} // namespace
