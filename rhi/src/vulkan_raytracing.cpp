// Acceleration structures, their build information, ray-tracing pipelines and
// the layout of shader binding tables.
#include "rhi_vulkan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rhi {

namespace {

// Granularity for every size this file hands back to callers. Vulkan requires an acceleration
// structure to start at a multiple of 256 bytes within its buffer, so sizes rounded to 256 can be
// packed one after another without further adjustment.
constexpr uint64_t ASSizeAlignment = 256;

// The build data is a plain byte array holding these records back to back, so a record of another
// size would change its layout. The build stops here instead.
static_assert(sizeof(VkAccelerationStructureGeometryKHR) == 96, "one geometry record of the build data");
// The device reads instances as consecutive 64-byte records, so this size is part of the data
// format and not just a C++ detail.
static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64, "one instance record of the instances buffer");

// Rounds up by integer division, so the alignment need not be a power of two. For 300 and 256 it
// computes (300 + 255) / 256 = 2, then 2 * 256 = 512. A value that is already a multiple,
// including 0, comes back unchanged.
uint64_t alignUp(uint64_t value, uint64_t alignment) {
    // An alignment of 0 would divide by zero below, and 1 has nothing to round.
    if (alignment <= 1) {
        return value;
    }
    return (value + alignment - 1) / alignment * alignment;
}

// Device address of the referenced range, meaning the buffer's base address plus the byte offset.
// A reference without a buffer gives 0 and its offset is ignored. Callers ask for addresses only
// when ray tracing is enabled.
uint64_t addressOf(const RenderBufferReference &reference) {
    if (reference.ref == nullptr) {
        return 0;
    }
    return reference.ref->getDeviceAddress() + reference.offset;
}

} // namespace

// Vulkan does not allow the fast-trace and fast-build bits together, so at most one is returned,
// and fast trace wins when a caller asks for both. With neither, the driver gets no preference.
VkBuildAccelerationStructureFlagsKHR toVkBuildFlags(bool preferFastBuild, bool preferFastTrace) {
    if (preferFastTrace) {
        return VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    }
    if (preferFastBuild) {
        return VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    }
    return 0;
}

VkShaderStageFlagBits toVk(RenderRaytracingShaderType type) {
    switch (type) {
    case RenderRaytracingShaderType::RAYGEN: return VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    case RenderRaytracingShaderType::MISS: return VK_SHADER_STAGE_MISS_BIT_KHR;
    case RenderRaytracingShaderType::CLOSEST_HIT: return VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    case RenderRaytracingShaderType::ANY_HIT: return VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    case RenderRaytracingShaderType::INTERSECTION: return VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    case RenderRaytracingShaderType::CALLABLE: return VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    default: return static_cast<VkShaderStageFlagBits>(0);
    }
}

// Also used for the length of the shader binding table. A size of 0 stays 0, which is what the
// build info reports when no size query was made.
uint64_t alignAccelerationStructureSize(uint64_t size) { return alignUp(size, ASSizeAlignment); }

// Distance between two records in the table. The handle is rounded to the handle alignment and
// then to the base alignment, because a region must start on the base alignment and regions follow
// each other directly. A 32-byte handle with alignments 32 and 64 gives 32, then 64.
uint32_t shaderBindingTableStride(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment) {
    return static_cast<uint32_t>(alignUp(alignUp(handleSize, handleAlignment), baseAlignment));
}

// Works in two passes: the first lays out the four regions and finds the total size, the second
// copies handles into a buffer that by then has its final length. With a stride of 64 and 1, 2, 3
// and 0 programs, the regions start at 0, 64 and 192, the empty one is all zeros, and the total of
// 384 is rounded up to 512 bytes.
void fillShaderBindingTable(RenderShaderBindingTableInfo &tableInfo, const RenderShaderBindingGroups &groups, const uint8_t *handles,
                            uint32_t groupCount, uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment) {
    const uint32_t stride = shaderBindingTableStride(handleSize, handleAlignment, baseAlignment);
    // This order fixes the order of the regions in the buffer. The two arrays must list the groups
    // in the same order, since both loops pair them by index.
    const RenderShaderBindingGroup *lists[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    RenderShaderBindingGroupInfo *regions[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss, &tableInfo.groups.hitGroup,
                                                &tableInfo.groups.callable};
    uint64_t tableSize = 0;
    for (uint32_t i = 0; i < 4; i++) {
        const uint32_t count = lists[i]->pipelineProgramsCount;
        RenderShaderBindingGroupInfo &region = *regions[i];
        // Widened before multiplying, so the product is computed in 64 bits.
        region.size = uint64_t(stride) * count;
        // An empty group reports offset and stride 0, so it does not point at the start of the
        // next region or past the end of the table.
        region.offset = count != 0 ? tableSize : 0;
        region.stride = count != 0 ? stride : 0;
        region.startIndex = 0;
        tableSize += region.size;
    }

    // Replaces the whole content instead of resizing, so padding after each handle and skipped
    // records are zero even when the caller reuses a table that was filled before.
    tableInfo.tableBufferData.assign(alignAccelerationStructureSize(tableSize), 0);
    for (uint32_t i = 0; i < 4; i++) {
        const RenderShaderBindingGroup &list = *lists[i];
        const RenderShaderBindingGroupInfo &region = *regions[i];
        for (uint32_t j = 0; j < list.pipelineProgramsCount; j++) {
            const RenderPipelineProgram program = list.pipelinePrograms[j];
            // An unknown name yields VK_SHADER_UNUSED_KHR from getProgram, which is far above any
            // group count. Skipping it avoids reading past the handle array, and the record keeps
            // its place as zeros so later indices do not shift.
            if (program >= groupCount) {
                continue;
            }
            // The source is packed at handleSize while the destination advances by stride. Program
            // 2 with 32-byte handles is read from byte 64, wherever its record lies in the table.
            memcpy(tableInfo.tableBufferData.data() + region.offset + uint64_t(j) * stride, handles + uint64_t(program) * handleSize,
                   handleSize);
        }
    }
}

// ---------------------------------------------------------------- acceleration structures

VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice *device, const RenderAccelerationStructureDesc &desc)
    : device(device), type(desc.type) {
    // Failure is reported and not thrown, so the caller still receives an object.
    if (!device->capabilities.raytracing) {
        // Without the extension there is no entry point to call.
        reportVulkanFailure("vkCreateAccelerationStructureKHR", VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    VkAccelerationStructureCreateInfoKHR createInfo = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
    createInfo.buffer = desc.buffer.ref != nullptr ? static_cast<const VulkanBuffer *>(desc.buffer.ref)->vk : VK_NULL_HANDLE;
    createInfo.offset = desc.buffer.offset;
    createInfo.size = desc.size;
    switch (desc.type) {
    case RenderAccelerationStructureType::TOP_LEVEL:
        createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
        break;
    case RenderAccelerationStructureType::BOTTOM_LEVEL:
        createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
        break;
    default:
        createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_MAX_ENUM_KHR;
        break;
    }
    VkResult result = vkCreateAccelerationStructureKHR(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateAccelerationStructureKHR", result);
        // The destructor decides by this handle, so it must be null after a failed create.
        vk = VK_NULL_HANDLE;
    }
}

// Only the Vulkan object is released. The buffer that backs it is not touched here, and the device
// must still exist at this point.
VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderAccelerationStructure> VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc &desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

// Turns each mesh into one Vulkan geometry record, stores the records as bytes for the later
// build, and asks the driver how much memory that build needs. The records contain raw device
// addresses, so the vertex and index buffers must keep their place until the build has run.
void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &buildInfo, const RenderBottomLevelASMesh *meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    buildInfo.buildData.resize(size_t(meshCount) * sizeof(VkAccelerationStructureGeometryKHR));
    buildInfo.meshPrimitiveCounts.resize(meshCount);
    // Device addresses exist only where ray tracing (and with it buffer
    // device addresses) is enabled.
    const bool addresses = capabilities.raytracing;

    // A typed copy of the records for the size query, since buildData holds only bytes. It is
    // thread-local so that its memory is reused between calls without being shared between
    // threads.
    thread_local std::vector<VkAccelerationStructureGeometryKHR> geometryScratch;
    geometryScratch.clear();
    uint32_t primitiveCount = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh &mesh = meshes[i];
        VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
        geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        VkAccelerationStructureGeometryTrianglesDataKHR &triangles = geometry.geometry.triangles;
        triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        triangles.vertexFormat = toVk(mesh.vertexFormat);
        if (mesh.vertexBuffer.ref != nullptr && addresses) {
            triangles.vertexData.deviceAddress = addressOf(mesh.vertexBuffer);
        }
        triangles.vertexStride = mesh.vertexStride;
        // An empty mesh has no last vertex: keep 0 rather than wrapping around.
        triangles.maxVertex = mesh.vertexCount != 0 ? mesh.vertexCount - 1 : 0;
        // Triangles come from the indices if there are any, otherwise straight from the vertices.
        // Division drops an incomplete triangle: 36 indices give 12 primitives, 10 unindexed
        // vertices give 3.
        uint32_t meshPrimitives;
        if (mesh.indexBuffer.ref != nullptr) {
            if (addresses) {
                triangles.indexData.deviceAddress = addressOf(mesh.indexBuffer);
            }
            triangles.indexType = toVkIndexType(mesh.indexFormat);
            meshPrimitives = mesh.indexCount / 3;
        } else {
            triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
            meshPrimitives = mesh.vertexCount / 3;
        }
        // Makes the any-hit shader run at most once per primitive for a ray. Without it, the
        // implementation may invoke it repeatedly for the same triangle.
        geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
        // Opaque geometry skips any-hit shaders altogether by default.
        if (mesh.isOpaque) {
            geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
        }
        memcpy(buildInfo.buildData.data() + size_t(i) * sizeof(geometry), &geometry, sizeof(geometry));
        geometryScratch.push_back(geometry);
        buildInfo.meshPrimitiveCounts[i] = meshPrimitives;
        primitiveCount += meshPrimitives;
    }

    // Starts zeroed, so without ray tracing both reported sizes end up as 0.
    VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    if (capabilities.raytracing) {
        VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
        geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
        geometryInfo.flags = toVkBuildFlags(preferFastBuild, preferFastTrace);
        geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
        geometryInfo.geometryCount = meshCount;
        geometryInfo.pGeometries = geometryScratch.data();
        // The query works from counts, formats and flags, not from the contents of the buffers. It
        // expects one primitive count per geometry, in the same order as the records.
        vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                                buildInfo.meshPrimitiveCounts.data(), &sizes);
    }

    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = primitiveCount;
    // The sizes hold only for a build with the same flags, so the preferences are kept beside
    // them.
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = alignAccelerationStructureSize(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = alignAccelerationStructureSize(sizes.accelerationStructureSize);
}

// Writes one 64-byte record per instance for the caller to upload, then queries the sizes for a
// top level over that many instances. No instance buffer has to exist yet.
void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &buildInfo, const RenderTopLevelASInstance *instances,
                                          uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    buildInfo.instancesBufferData.resize(size_t(instanceCount) * sizeof(VkAccelerationStructureInstanceKHR), 0);
    const bool addresses = capabilities.raytracing;
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance &instance = instances[i];
        VkAccelerationStructureInstanceKHR record = {};
        // The copy below takes the 3x4 matrix as it stands, so both sides must have the same size.
        static_assert(sizeof(record.transform.matrix) == sizeof(instance.transform));
        memcpy(record.transform.matrix, instance.transform, sizeof(instance.transform));
        // The index shares a 32-bit word with the 8-bit mask, leaving it 24 bits. Higher bits are
        // dropped: 0x1000005 becomes 5. The hit group offset below is limited in the same way.
        record.instanceCustomIndex = instance.instanceID & 0xFFFFFFu;
        record.mask = instance.instanceMask & 0xFFu;
        record.instanceShaderBindingTableRecordOffset = instance.instanceContributionToHitGroupIndex & 0xFFFFFFu;
        record.flags = instance.cullDisable ? VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR : 0;
        // The instance refers to its bottom level by the address of the buffer range that holds
        // it, so the reference must carry the same offset the structure was created with.
        record.accelerationStructureReference = addresses ? addressOf(instance.bottomLevelAS) : 0;
        memcpy(buildInfo.instancesBufferData.data() + size_t(i) * sizeof(record), &record, sizeof(record));
    }

    VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    if (capabilities.raytracing) {
        VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
        geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
        geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
        // The records lie directly one after another, as written above, and not behind an array of
        // addresses.
        geometry.geometry.instances.arrayOfPointers = VK_FALSE;
        VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
        geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
        geometryInfo.flags = toVkBuildFlags(preferFastBuild, preferFastTrace);
        geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
        geometryInfo.geometryCount = 1;
        geometryInfo.pGeometries = &geometry;
        // A top level has a single geometry whose primitives are its instances, so the address of
        // instanceCount serves as the array of one count.
        vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo, &instanceCount, &sizes);
    }

    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = alignAccelerationStructureSize(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = alignAccelerationStructureSize(sizes.accelerationStructureSize);
}

// ---------------------------------------------------------------- ray-tracing pipelines

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice *device, const RenderRaytracingPipelineDesc &desc, const RenderPipeline *)
    : VulkanPipeline(device, Type::RAYTRACING) {
    // Symbols become shader stages, and stages are tied together into groups. A group's position
    // in groupScratch is its program number, the value used later to find its handle. Raygen, miss
    // and closest-hit symbols plus one hit group give stages 0, 1 and 2 and groups 0 (raygen), 1
    // (miss) and 2 (hit group).
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stageScratch;
    thread_local std::vector<VkRayTracingShaderGroupCreateInfoKHR> groupScratch;
    thread_local std::vector<VulkanSpecialization> specializationScratch;
    thread_local std::unordered_map<std::string, uint32_t> stageIndices;
    stageScratch.clear();
    groupScratch.clear();
    stageIndices.clear();

    const VulkanPipelineLayout *layout = static_cast<const VulkanPipelineLayout *>(desc.pipelineLayout);
    // Set before the capability check, so the count is valid even if the pipeline is not created.
    descriptorSetCount = layout != nullptr ? static_cast<uint32_t>(layout->descriptorSetLayouts.size()) : 0;
    if (!device->capabilities.raytracing) {
        reportVulkanFailure("vkCreateRayTracingPipelinesKHR", VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }

    // One specialisation record per symbol, all made before any stage points
    // into them.
    size_t symbolCount = 0;
    for (uint32_t i = 0; i < desc.librariesCount; i++) {
        symbolCount += desc.libraries[i].symbolsCount;
    }
    specializationScratch.resize(symbolCount);

    size_t symbolIndex = 0;
    for (uint32_t i = 0; i < desc.librariesCount; i++) {
        const RenderRaytracingPipelineLibrary &library = desc.libraries[i];
        const VulkanShader *shader = static_cast<const VulkanShader *>(library.shader);
        for (uint32_t j = 0; j < library.symbolsCount; j++) {
            const RenderRaytracingPipelineLibrarySymbol &symbol = library.symbols[j];
            // The export name, if given, is the one that hit groups and getProgram use. The shader
            // module is still entered by the import name.
            const char *name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            // Taken before the stage is appended, so it equals the position the stage is about to
            // get.
            const uint32_t stageIndex = static_cast<uint32_t>(stageScratch.size());
            // Raygen and miss shaders each form a group of their own. Hit shaders get none here;
            // the hit groups below pick them up by name.
            if (symbol.type == RenderRaytracingShaderType::RAYGEN || symbol.type == RenderRaytracingShaderType::MISS) {
                VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
                group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
                group.generalShader = stageIndex;
                // Unused slots need this marker because 0 is a valid stage index.
                group.closestHitShader = VK_SHADER_UNUSED_KHR;
                group.anyHitShader = VK_SHADER_UNUSED_KHR;
                group.intersectionShader = VK_SHADER_UNUSED_KHR;
                nameProgramMap[name] = static_cast<RenderPipelineProgram>(groupScratch.size());
                groupScratch.push_back(group);
            }

            VkPipelineShaderStageCreateInfo stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
            stage.stage = toVk(symbol.type);
            stage.module = shader->vk;
            stage.pName = symbol.importName;
            // The index runs on across libraries, whereas j restarts in each one, so no two stages
            // share a record.
            VulkanSpecialization &specialization = specializationScratch[symbolIndex++];
            specialization.build(symbol.specConstants, symbol.specConstantsCount);
            stage.pSpecializationInfo = specialization.get();
            // When a name occurs twice, the later stage is the one hit groups will find. The
            // earlier stage remains in the array, so the indices already handed out stay correct.
            stageIndices.insert_or_assign(name, stageIndex);
            stageScratch.push_back(stage);
        }
    }

    // Needs no capture because stageIndices has thread storage duration. A null name must be
    // caught first, since it cannot be turned into a string for the lookup. A missing shader and
    // an unknown name both become an unused slot.
    auto stageOf = [](const char *name) -> uint32_t {
        if (name == nullptr) {
            return VK_SHADER_UNUSED_KHR;
        }
        auto found = stageIndices.find(name);
        return found != stageIndices.end() ? found->second : VK_SHADER_UNUSED_KHR;
    };
    // Must follow the symbol loop, which fills the name lookup. Hit groups are therefore numbered
    // after all raygen and miss groups.
    for (uint32_t i = 0; i < desc.hitGroupsCount; i++) {
        const RenderRaytracingPipelineHitGroup &hitGroup = desc.hitGroups[i];
        VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
        group.generalShader = VK_SHADER_UNUSED_KHR;
        group.closestHitShader = stageOf(hitGroup.closestHitName);
        group.anyHitShader = stageOf(hitGroup.anyHitName);
        group.intersectionShader = stageOf(hitGroup.intersectionName);
        // Vulkan allows an intersection shader only in a procedural group.
        group.type = group.intersectionShader != VK_SHADER_UNUSED_KHR ? VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_KHR
                                                                      : VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
        // Hit groups share one name map with raygen and miss shaders, so an equal name would
        // replace the earlier entry.
        nameProgramMap[hitGroup.hitGroupName] = static_cast<RenderPipelineProgram>(groupScratch.size());
        groupScratch.push_back(group);
    }

    VkRayTracingPipelineCreateInfoKHR createInfo = {VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
    createInfo.stageCount = static_cast<uint32_t>(stageScratch.size());
    createInfo.pStages = stageScratch.data();
    createInfo.groupCount = static_cast<uint32_t>(groupScratch.size());
    createInfo.pGroups = groupScratch.data();
    createInfo.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    createInfo.layout = layout != nullptr ? layout->vk : VK_NULL_HANDLE;
    // The create info points into the scratch vectors, which must not change before this call
    // returns. No deferred operation is passed, so the work is complete by then and the next
    // pipeline can reuse them.
    VkResult result = vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateRayTracingPipelinesKHR", result);
        // Both the destructor and setShaderBindingTableInfo test for null to recognise a pipeline
        // that failed.
        vk = VK_NULL_HANDLE;
        return;
    }
    // Recorded only on success. It bounds both the handle query and the program numbers accepted
    // into a binding table.
    groupCount = createInfo.groupCount;
}

VulkanRaytracingPipeline::~VulkanRaytracingPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

// An unknown name is not an error here. The returned marker lies outside the range of real groups,
// and fillShaderBindingTable leaves a zeroed record for it.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string &name) const {
    auto found = nameProgramMap.find(name);
    return found != nameProgramMap.end() ? found->second : VK_SHADER_UNUSED_KHR;
}

// The previous pipeline is not used; each call builds a complete new one. The result is non-null
// even if creation failed.
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc &desc,
                                                                       const RenderPipeline *previousPipeline) {
    return std::make_unique<VulkanRaytracingPipeline>(this, desc, previousPipeline);
}

// ---------------------------------------------------------------- shader binding tables

void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo &tableInfo, const RenderShaderBindingGroups &groups,
                                             const RenderPipeline *pipeline, RenderDescriptorSet **, uint32_t) {
    const VulkanPipeline *vulkanPipeline = static_cast<const VulkanPipeline *>(pipeline);
    // The type tag must be checked before the downcast below. On this and the other early returns,
    // tableInfo keeps whatever it held before.
    if (vulkanPipeline == nullptr || vulkanPipeline->type != VulkanPipeline::Type::RAYTRACING) {
        return;
    }
    const VulkanRaytracingPipeline *raytracingPipeline = static_cast<const VulkanRaytracingPipeline *>(pipeline);
    if (raytracingPipeline->vk == VK_NULL_HANDLE) {
        // A pipeline that failed has no handles to read.
        return;
    }

    const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    thread_local std::vector<uint8_t> handleScratch;
    // Handles arrive tightly packed in group order, so 3 groups of 32 bytes need exactly 96 bytes.
    handleScratch.resize(size_t(raytracingPipeline->groupCount) * handleSize);
    VkResult result = vkGetRayTracingShaderGroupHandlesKHR(vk, raytracingPipeline->vk, 0, raytracingPipeline->groupCount, handleScratch.size(),
                                                           handleScratch.data());
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkGetRayTracingShaderGroupHandlesKHR", result);
        return;
    }
    // The handles are copied into the table, so the scratch memory is free for the next call. Both
    // alignments come from the device and shape the stride.
    fillShaderBindingTable(tableInfo, groups, handleScratch.data(), raytracingPipeline->groupCount, handleSize,
                           rtPipelineProperties.shaderGroupHandleAlignment, rtPipelineProperties.shaderGroupBaseAlignment);
}

} // namespace rhi
