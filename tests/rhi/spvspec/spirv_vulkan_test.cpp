// Differential test on the CPU Vulkan driver (lavapipe), through the shared
// test device: for random constant values, the original module with the values
// given as specialisation constants and the specialised module must compute
// bit-identical results. Any validation message fails the test.
#include <cstring>
#include <random>
#include <string>

#include "rhi_test_device.hpp"
#include "spirv_test_support.hpp"

namespace {

using namespace rhi;
using namespace spvspec_test;

constexpr uint32_t InvocationCount = 256;
constexpr uint32_t LocalSize = 64;
constexpr uint32_t ConstantCount = 4;
constexpr uint64_t BufferSize = InvocationCount * sizeof(uint32_t);

// The fixtures' set: the input at binding 0 and the output at binding 1.
struct InputOutputSet : RenderDescriptorSetBase {
    uint32_t inputIndex = 0;
    uint32_t outputIndex = 0;
    explicit InputOutputSet(RenderDevice* device) {
        begin();
        inputIndex = addReadWriteStructuredBuffer(0);
        outputIndex = addReadWriteStructuredBuffer(1);
        end();
        create(device);
    }
};

class Differential : public rhi_test::GpuTest, public testing::WithParamInterface<const char*> {
protected:
    // Runs the module over the input and returns the output buffer.
    std::vector<uint32_t> dispatch(const Words& code, const RenderSpecConstant* constants, uint32_t constantCount) {
        auto shader =
            device->createShader(code.data(), code.size() * sizeof(uint32_t), "main", RenderShaderFormat::SPIRV);
        RenderComputePipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = layout.get();
        pipelineDesc.computeShader = shader.get();
        pipelineDesc.specConstants = constants;
        pipelineDesc.specConstantsCount = constantCount;
        auto pipeline = device->createComputePipeline(pipelineDesc);
        EXPECT_NE(static_cast<VulkanComputePipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);

        uint32_t* mapped = static_cast<uint32_t*>(output->map(0, nullptr));
        if (mapped == nullptr) {
            ADD_FAILURE() << "the output buffer does not map";
            return {};
        }
        std::memset(mapped, 0xCD, BufferSize);
        list->begin();
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set->descriptorSet.get(), 0);
        list->dispatch(InvocationCount / LocalSize, 1, 1);
        RenderBufferBarrier barrier = {output.get(), RenderBufferAccess::READ};
        list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        submitAndWait();
        std::vector<uint32_t> result(mapped, mapped + InvocationCount);
        output->unmap(0, nullptr);
        return result;
    }

    void TearDown() override {
        // What the test created goes before the shared test device checks
        // the validation log.
        if (vulkanDevice != nullptr) {
            vkDeviceWaitIdle(vulkanDevice->vk);
        }
        layout.reset();
        set.reset();
        input.reset();
        output.reset();
        GpuTest::TearDown();
    }

    std::unique_ptr<InputOutputSet> set;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderBuffer> input, output;
};

TEST_P(Differential, SpecialisedModulesComputeWhatTheOriginalComputes) {
    const Words original = loadFixture(GetParam());
    spvspec::Shader shader;
    ASSERT_TRUE(shader.parse(original.data(), original.size() * 4));

    std::mt19937 random(20261216);
    std::vector<uint32_t> inputValues(InvocationCount);
    for (uint32_t i = 0; i < InvocationCount; i++) {
        inputValues[i] = i < 16 ? i : random();
    }

    const uint32_t storageFlags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
    input = uploadBuffer(inputValues.data(), BufferSize, storageFlags);
    output = device->createBuffer(RenderBufferDesc::ReadbackBuffer(BufferSize, storageFlags));
    set = std::make_unique<InputOutputSet>(device);
    const RenderBufferStructuredView view = {sizeof(uint32_t), 0};
    set->descriptorSet->setBuffer(set->inputIndex, input.get(), 0, &view, nullptr);
    set->descriptorSet->setBuffer(set->outputIndex, output.get(), 0, &view, nullptr);
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(set->descriptorSetDesc);
    layoutBuilder.end();
    layout = layoutBuilder.create(device);

    // Constants drawn to reach every side: small values, edges and noise.
    auto draw = [&](uint32_t which) -> uint32_t {
        switch (random() % 4) {
        case 0:
            return random() % 8;
        case 1:
            return which == 2 ? 31 : 0x80000000u + random() % 3;
        case 2:
            return which == 2 ? 16 : 0xFFFFFFFFu;
        default:
            return which == 2 ? random() % 32 : random();  // shift counts stay below 32
        }
    };

    constexpr int Rounds = 12;
    for (int round = 0; round < Rounds; round++) {
        RenderSpecConstant values[ConstantCount];
        std::vector<spvspec::SpecConstant> constants;
        for (uint32_t c = 0; c < ConstantCount; c++) {
            values[c] = {c, draw(c)};
            constants.push_back({c, {values[c].value}});
        }
        SCOPED_TRACE(testing::Message() << "round " << round << " constants " << values[0].value << " "
                                        << values[1].value << " " << values[2].value << " " << values[3].value);

        const Specialised specialised = specialise(shader, constants);
        ASSERT_TRUE(specialised.ok) << specialised.errors;
        ASSERT_EQ(validate(specialised.words), "");
        // The switch always folds, so the module always shrinks.
        EXPECT_LT(specialised.words.size(), original.size());

        const std::vector<uint32_t> expected = dispatch(original, values, ConstantCount);
        const std::vector<uint32_t> actual = dispatch(specialised.words, nullptr, 0);
        ASSERT_EQ(actual, expected);
        const std::string messages = rhi_test::takeValidationMessages();
        ASSERT_TRUE(messages.empty()) << messages;
    }
}

// A hand-written module covering every folding path, and a kernel compiled
// from HLSL.
INSTANTIATE_TEST_SUITE_P(Modules, Differential, testing::Values("differential", "combiner"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
