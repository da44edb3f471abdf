// The header-level builders of descriptor-set and pipeline-layout descriptions.
#include <gtest/gtest.h>

#include "rhi/rhi_builders.h"

using namespace rhi;

namespace {

// Makes distinct non-null pointers for n of 1 and up, such as address 16 for 1 and 32 for 2. These
// tests compare them and do not read through them.
const RenderSampler *fakeSampler(uintptr_t n) { return reinterpret_cast<const RenderSampler *>(n * 16); }

// An index is the sum of the counts added before it, whatever the binding number: 0, then 1 to 5,
// 6 and 7, 8 to 8199, and 8200.
TEST(DescriptorSetBuilder, HandsOutConsecutiveIndices) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    EXPECT_EQ(builder.addConstantBuffer(1), 0u);
    EXPECT_EQ(builder.addStructuredBuffer(2, 5), 1u);
    {
        // The inner scope ends the life of this array before the description is examined.
        const RenderSampler *temporary[] = {fakeSampler(1), fakeSampler(2)};
        EXPECT_EQ(builder.addImmutableSampler(7, temporary, 2), 6u);
    }
    EXPECT_EQ(builder.addTexture(9, 8192), 8u);
    EXPECT_EQ(builder.addReadWriteTexture(10), 8200u);
    // The boundless size is kept apart from the running count: the last range still adds one
    // descriptor, which gives the 8201 checked below.
    builder.end(true, 16);

    const RenderDescriptorSetDesc &desc = builder.descriptorSetDesc;
    ASSERT_EQ(desc.descriptorRangesCount, 5u);
    EXPECT_TRUE(desc.lastRangeIsBoundless);
    EXPECT_EQ(desc.boundlessRangeSize, 16u);
    EXPECT_EQ(desc.descriptorRanges[1].type, RenderDescriptorRangeType::STRUCTURED_BUFFER);
    EXPECT_EQ(desc.descriptorRanges[1].count, 5u);
    EXPECT_EQ(desc.descriptorRanges[2].type, RenderDescriptorRangeType::SAMPLER);
    ASSERT_NE(desc.descriptorRanges[2].immutableSampler, nullptr);
    // The temporary array is gone; the builder kept its own copy.
    EXPECT_EQ(desc.descriptorRanges[2].immutableSampler[0], fakeSampler(1));
    EXPECT_EQ(desc.descriptorRanges[2].immutableSampler[1], fakeSampler(2));
    EXPECT_EQ(desc.descriptorRanges[3].binding, 9u);
    EXPECT_EQ(builder.descriptorCount, 8201u);

    // Starting again has to drop the earlier ranges, indices and boundless flag, or the next index
    // would be 8201.
    builder.begin();
    EXPECT_EQ(builder.addSampler(0), 0u);
    builder.end();
    EXPECT_EQ(builder.descriptorSetDesc.descriptorRangesCount, 1u);
    EXPECT_FALSE(builder.descriptorSetDesc.lastRangeIsBoundless);
}

TEST(PipelineLayoutBuilder, SetsKeepTheirOwnRanges) {
    RenderDescriptorSetBuilder first;
    first.begin();
    first.addTexture(0);
    const RenderSampler *samplers[] = {fakeSampler(3)};
    first.addImmutableSampler(1, samplers);
    first.end();

    RenderDescriptorSetBuilder second;
    second.begin();
    // Forty ranges against two in the first set: if the sets shared or overwrote storage, the
    // bindings compared below would be wrong.
    for (uint32_t i = 0; i < 40; i++) {
        second.addStructuredBuffer(i);
    }
    second.end();

    RenderPipelineLayoutBuilder layout;
    layout.begin();
    layout.addDescriptorSet(first.descriptorSetDesc);
    layout.addDescriptorSet(second.descriptorSetDesc);
    layout.end();

    const RenderPipelineLayoutDesc &desc = layout.pipelineLayoutDesc;
    ASSERT_EQ(desc.descriptorSetDescsCount, 2u);
    // Without push constants the pointer has to be null, not just the count zero.
    EXPECT_EQ(desc.pushConstantRanges, nullptr);
    EXPECT_EQ(desc.pushConstantRangesCount, 0u);
    // These references lead into the layout's own storage, so they are used only before the next
    // begin, which drops the sets.
    const RenderDescriptorSetDesc &set0 = desc.descriptorSetDescs[0];
    const RenderDescriptorSetDesc &set1 = desc.descriptorSetDescs[1];
    ASSERT_EQ(set0.descriptorRangesCount, 2u);
    ASSERT_EQ(set1.descriptorRangesCount, 40u);
    // Each points into the builder's own array, not the callers'.
    EXPECT_NE(set0.descriptorRanges, first.descriptorSetDesc.descriptorRanges);
    EXPECT_EQ(set0.descriptorRanges[0].type, RenderDescriptorRangeType::TEXTURE);
    EXPECT_EQ(set0.descriptorRanges[1].immutableSampler[0], fakeSampler(3));
    // The copy goes one level deeper: the sampler array inside a range is duplicated as well, not
    // just the range that points to it.
    EXPECT_NE(set0.descriptorRanges[1].immutableSampler, first.descriptorSetDesc.descriptorRanges[1].immutableSampler);
    for (uint32_t i = 0; i < 40; i++) {
        EXPECT_EQ(set1.descriptorRanges[i].binding, i);
    }

    // Reusing the builder for push constants alone shows that both descriptor sets are gone.
    layout.begin();
    layout.addPushConstant({0, 0, 0, 24, RenderShaderStageFlag::PIXEL});
    layout.end();
    ASSERT_EQ(layout.pipelineLayoutDesc.pushConstantRangesCount, 1u);
    EXPECT_EQ(layout.pipelineLayoutDesc.pushConstantRanges[0].size, 24u);
    EXPECT_EQ(layout.pipelineLayoutDesc.descriptorSetDescsCount, 0u);
}

} // namespace
