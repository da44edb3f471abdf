// Builders that own the arrays a descriptor-set or pipeline-layout description
// points into, and hand out flat descriptor indices as ranges are added.
#pragma once

#include <cassert>
#include <list>
#include <memory>
#include <vector>

#include "rhi/rhi.h"

namespace rhi {

// Both builders are used in the order begin, add, end, create. Additions append to growing
// vectors, so the outer description's array pointers stay null until end, when nothing more can
// move the storage. The finished description still points into the builder, which must therefore
// stay in place and unchanged while the description is read; begin clears it for reuse.
// RenderDescriptorSetBase keeps the set it creates, while RenderPipelineLayoutBuilder hands its
// layout to the caller. The open flag limits additions to the span between begin and end, but
// through asserts, which vanish when NDEBUG is defined.
struct RenderDescriptorSetBuilder {
    // A list does not move its elements when it grows, so the sampler pointers stored in earlier
    // ranges stay valid as later arrays are added.
    std::list<std::vector<const RenderSampler *>> samplerPointerArrays;
    std::vector<RenderDescriptorRange> ranges;
    RenderDescriptorSetDesc descriptorSetDesc;
    bool open = false;
    uint32_t descriptorCount = 0;

    // Clearing the sampler arrays and ranges invalidates what an earlier description pointed to,
    // so finish using that one first.
    void begin() {
        samplerPointerArrays.clear();
        ranges.clear();
        descriptorSetDesc = {};
        descriptorCount = 0;
        open = true;
    }

    uint32_t addConstantBuffer(uint32_t binding, uint32_t count = 1) { return addRange(RenderDescriptorRangeType::CONSTANT_BUFFER, binding, count); }
    uint32_t addFormattedBuffer(uint32_t binding, uint32_t count = 1) { return addRange(RenderDescriptorRangeType::FORMATTED_BUFFER, binding, count); }
    uint32_t addReadWriteFormattedBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, binding, count);
    }
    uint32_t addTexture(uint32_t binding, uint32_t count = 1) { return addRange(RenderDescriptorRangeType::TEXTURE, binding, count); }
    uint32_t addReadWriteTexture(uint32_t binding, uint32_t count = 1) { return addRange(RenderDescriptorRangeType::READ_WRITE_TEXTURE, binding, count); }
    uint32_t addSampler(uint32_t binding, uint32_t count = 1) { return addRange(RenderDescriptorRangeType::SAMPLER, binding, count); }
    uint32_t addStructuredBuffer(uint32_t binding, uint32_t count = 1) { return addRange(RenderDescriptorRangeType::STRUCTURED_BUFFER, binding, count); }
    uint32_t addReadWriteStructuredBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, binding, count);
    }
    uint32_t addByteAddressBuffer(uint32_t binding, uint32_t count = 1) { return addRange(RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, binding, count); }
    uint32_t addReadWriteByteAddressBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, binding, count);
    }
    uint32_t addAccelerationStructure(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::ACCELERATION_STRUCTURE, binding, count);
    }

    // Copies the count pointers, so the caller's array may go away after the call; the samplers
    // themselves are not copied and must live on.
    uint32_t addImmutableSampler(uint32_t binding, const RenderSampler *const *samplers, uint32_t count = 1) {
        assert(open);
        std::vector<const RenderSampler *> &copy = samplerPointerArrays.emplace_back(samplers, samplers + count);
        RenderDescriptorRange range;
        range.type = RenderDescriptorRangeType::SAMPLER;
        range.count = count;
        range.binding = binding;
        range.immutableSampler = copy.data();
        return pushRange(range);
    }

    // The boundless flag concerns whichever range was added last, so add that one at the end.
    // Nothing follows it, so its real size cannot shift the index of another range.
    void end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0) {
        assert(open);
        descriptorSetDesc.lastRangeIsBoundless = lastRangeIsBoundless;
        descriptorSetDesc.boundlessRangeSize = boundlessRangeSize;
        descriptorSetDesc.descriptorRanges = ranges.empty() ? nullptr : ranges.data();
        open = false;
    }

private:
    uint32_t addRange(RenderDescriptorRangeType type, uint32_t binding, uint32_t count) {
        assert(open);
        RenderDescriptorRange range;
        range.type = type;
        range.count = count;
        range.binding = binding;
        return pushRange(range);
    }

    // Returns the index of the range's first descriptor and advances by its count, independent of
    // the binding number. Adding a constant buffer, then 4 textures, then a sampler returns 0, 1
    // and 5, and leaves descriptorCount at 6.
    uint32_t pushRange(const RenderDescriptorRange &range) {
        ranges.push_back(range);
        descriptorSetDesc.descriptorRangesCount++;
        const uint32_t first = descriptorCount;
        descriptorCount += range.count;
        return first;
    }
};

struct RenderDescriptorSetBase : RenderDescriptorSetBuilder {
    std::unique_ptr<RenderDescriptorSet> descriptorSet;

    // Call after end: before that, the description counts its ranges while its pointer is still
    // null. The old set is released before the new one is made, so the GPU must no longer be using
    // it.
    void create(RenderDevice *device) {
        descriptorSet.reset();
        descriptorSet = device->createDescriptorSet(descriptorSetDesc);
    }

    ~RenderDescriptorSetBase() {
        // The set goes before the ranges and sampler arrays it was described by.
        descriptorSet.reset();
    }
};

struct RenderPipelineLayoutBuilder {
    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::list<std::vector<const RenderSampler *>> samplerPointerArrays;
    std::vector<RenderDescriptorRange> ranges;
    std::vector<RenderDescriptorSetDesc> descriptorSetDescs;
    // Position in ranges where each set begins. Positions are kept instead of pointers because a
    // later push_back can reallocate ranges.
    std::vector<uint32_t> setRangeStarts;
    std::vector<RenderRootDescriptorDesc> rootDescriptorDescs;
    RenderPipelineLayoutDesc pipelineLayoutDesc;
    bool open = false;

    void begin(bool localHint = false, bool inputLayoutHint = false) {
        pushConstantRanges.clear();
        samplerPointerArrays.clear();
        ranges.clear();
        descriptorSetDescs.clear();
        setRangeStarts.clear();
        rootDescriptorDescs.clear();
        pipelineLayoutDesc = {};
        pipelineLayoutDesc.localHint = localHint;
        pipelineLayoutDesc.inputLayoutHint = inputLayoutHint;
        open = true;
    }

    void addPushConstant(const RenderPushConstantRange &range) {
        assert(open);
        pushConstantRanges.push_back(range);
        pipelineLayoutDesc.pushConstantRangesCount++;
    }

    // Flattens the set's ranges into the shared vector, so desc must already be finished and need
    // not outlive this call. Call order gives the set index. Adding sets of 3 and 2 ranges records
    // the starts 0 and 3.
    void addDescriptorSet(const RenderDescriptorSetDesc &desc) {
        assert(open);
        setRangeStarts.push_back(static_cast<uint32_t>(ranges.size()));
        descriptorSetDescs.push_back(desc);
        for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
            RenderDescriptorRange range = desc.descriptorRanges[i];
            if (range.immutableSampler != nullptr) {
                // The range copied from the caller still points at the caller's sampler array; it
                // is redirected to a copy held here so that the layout description does not depend
                // on the set's builder.
                std::vector<const RenderSampler *> &copy =
                    samplerPointerArrays.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
                range.immutableSampler = copy.data();
            }
            ranges.push_back(range);
        }
        pipelineLayoutDesc.descriptorSetDescsCount++;
    }

    void end() {
        assert(open);
        if (pipelineLayoutDesc.pushConstantRangesCount != 0) {
            pipelineLayoutDesc.pushConstantRanges = pushConstantRanges.data();
        }
        if (pipelineLayoutDesc.descriptorSetDescsCount != 0) {
            // The copied set descriptions still carry the callers' range pointers. With ranges now
            // at its final size, each is redirected to its own part: a start of 3 becomes
            // ranges.data() + 3.
            for (size_t i = 0; i < descriptorSetDescs.size(); i++) {
                descriptorSetDescs[i].descriptorRanges = ranges.data() + setRangeStarts[i];
            }
            pipelineLayoutDesc.descriptorSetDescs = descriptorSetDescs.data();
        }
        if (pipelineLayoutDesc.rootDescriptorDescsCount != 0) {
            pipelineLayoutDesc.rootDescriptorDescs = rootDescriptorDescs.data();
        }
        open = false;
    }

    // Needs end to have run, since it reads the pointers set there. The builder is left unchanged,
    // so one description can create several layouts.
    std::unique_ptr<RenderPipelineLayout> create(RenderDevice *device) const { return device->createPipelineLayout(pipelineLayoutDesc); }
};

} // namespace rhi
