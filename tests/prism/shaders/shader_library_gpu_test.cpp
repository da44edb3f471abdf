// The shader library on lavapipe with validation (any message fails a test):
// its life cycle, its samplers, and every pass it owns drawn or dispatched on a
// small target, read back and compared with values the test computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "library_records.hpp"
#include "prism_render_target.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"
#include "sample_points_cs.spv.h"
#include "shader_pass_test.hpp"
#include "support/framebuffer_reference.hpp"
#include "solid_triangle_ps.spv.h"
#include "solid_triangle_vs.spv.h"

using namespace rhi;
using library_records::kRecords;
using Prism::ShaderLibrary;
using Prism::ShaderRecord;
using shader_pass_test::fillTexture;

namespace {

VkPipeline handleOf(const RenderPipeline *pipeline) {
    const auto *vulkan = static_cast<const VulkanPipeline *>(pipeline);
    if (vulkan->type == VulkanPipeline::Type::COMPUTE) {
        return static_cast<const VulkanComputePipeline *>(pipeline)->vk;
    }
    return static_cast<const VulkanGraphicsPipeline *>(pipeline)->vk;
}

VkPipelineLayout handleOf(const RenderPipelineLayout *layout) { return static_cast<const VulkanPipelineLayout *>(layout)->vk; }

struct Rgba {
    float r, g, b, a;
};

Rgba unpack(uint32_t p) { return {(p & 0xFF) / 255.0f, ((p >> 8) & 0xFF) / 255.0f, ((p >> 16) & 0xFF) / 255.0f, (p >> 24) / 255.0f}; }

std::vector<uint32_t> words(const std::vector<uint8_t> &bytes) {
    std::vector<uint32_t> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

std::vector<float> floats(const std::vector<uint8_t> &bytes) {
    std::vector<float> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Byte channel c (0 red .. 3 alpha) of a packed RGBA8 pixel.
uint32_t channel(uint32_t pixel, int c) { return (pixel >> (8 * c)) & 0xFF; }

class ShaderLibraryGpuTest : public rhi_test::GpuTest {
protected:
    static std::unique_ptr<ShaderLibrary> library;

    // The library every pass test uses: set up for 4 samples, without HDR.
    // Built inside the first test that needs it, so that its validation
    // messages count.
    void SetUp() override {
        GpuTest::SetUp();
        if (library == nullptr) {
            library = std::make_unique<ShaderLibrary>(false, false);
            library->setupCommonShaders(rhi_test::testDevice().renderInterface.get(), device);
            RenderMultisampling four;
            four.sampleCount = 4;
            library->setupMultisamplingShaders(rhi_test::testDevice().renderInterface.get(), device, four);
        }
    }

    static void TearDownTestSuite() { library.reset(); }

    std::vector<std::unique_ptr<RenderBuffer>> keep;

    std::unique_ptr<RenderTexture> texture(uint32_t width, uint32_t height, RenderFormat format, uint32_t flags = 0, uint32_t samples = 1) {
        RenderTextureDesc desc = RenderTextureDesc::Texture2D(width, height, 1, format, flags);
        desc.multisampling.sampleCount = samples;
        return device->createTexture(desc);
    }

    // A sampled texture holding the given texels (rows tightly packed); the
    // list must be open.
    std::unique_ptr<RenderTexture> filled(uint32_t width, uint32_t height, RenderFormat format, const void *texels) {
        auto t = texture(width, height, format);
        fillTexture(device, list.get(), t.get(), format, width, height, texels, keep);
        return t;
    }

    // A framebuffer over one colour target (and a depth target).
    std::unique_ptr<RenderFramebuffer> framebuffer(RenderTexture *color, RenderTexture *depth = nullptr) {
        const RenderTexture *colors[] = {color};
        RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        desc.depthAttachment = depth;
        return device->createFramebuffer(desc);
    }

    // One full-screen draw of a library record into the bound framebuffer.
    void drawFullScreen(const ShaderRecord &record, uint32_t width, uint32_t height, RenderDescriptorSet *set, const void *constants) {
        list->setPipeline(record.pipeline.get());
        list->setGraphicsPipelineLayout(record.pipelineLayout.get());
        if (set != nullptr) {
            list->setGraphicsDescriptorSet(set, 0);
        }
        if (constants != nullptr) {
            list->setGraphicsPushConstants(0, constants);
        }
        const RenderViewport viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
        list->setViewports(&viewport, 1);
        const RenderRect scissor = {0, 0, int32_t(width), int32_t(height)};
        list->setScissors(&scissor, 1);
        list->setVertexBuffers(0, nullptr, 0, nullptr);
        list->drawInstanced(3, 1, 0, 0);
    }

    void dispatch(const ShaderRecord &record, RenderDescriptorSet *set, const void *constants, uint32_t x, uint32_t y) {
        list->setPipeline(record.pipeline.get());
        list->setComputePipelineLayout(record.pipelineLayout.get());
        if (set != nullptr) {
            list->setComputeDescriptorSet(set, 0);
        }
        if (constants != nullptr) {
            list->setComputePushConstants(0, constants);
        }
        list->dispatch(x, y, 1);
    }

    void toLayout(RenderTexture *t, RenderTextureLayout layout, uint32_t stages = RenderBarrierStage::ALL) {
        const RenderTextureBarrier barrier = {t, layout};
        list->barriers(stages, nullptr, 0, &barrier, 1);
    }
};

std::unique_ptr<ShaderLibrary> ShaderLibraryGpuTest::library;

// ---------------------------------------------------------------- life cycle

TEST_F(ShaderLibraryGpuTest, ConstructedAndDestroyedWithoutSetUp) {
    auto unused = std::make_unique<ShaderLibrary>(true, false);
    EXPECT_EQ(unused->idle.pipeline, nullptr);
    unused.reset();
}

struct Objects {
    const void *pipeline;
    const void *layout;
    bool operator==(const Objects &) const = default;
};

std::map<std::string, Objects> snapshot(const ShaderLibrary &library) {
    std::map<std::string, Objects> map;
    for (const auto &record : kRecords) {
        map[record.name] = {(library.*record.member).pipeline.get(), (library.*record.member).pipelineLayout.get()};
    }
    return map;
}

TEST_F(ShaderLibraryGpuTest, SetUpCommonThenOneFourAndOneSample) {
    RenderInterface *renderInterface = rhi_test::testDevice().renderInterface.get();
    ShaderLibrary own(false, false);
    own.setupCommonShaders(renderInterface, device);
    RenderMultisampling one;
    RenderMultisampling four;
    four.sampleCount = 4;

    auto expectBuilt = [&](const char *name, bool built) {
        const ShaderRecord &r = own.*std::find_if(kRecords.begin(), kRecords.end(), [&](const auto &k) {
                                           return std::string_view(k.name) == name;
                                       })->member;
        EXPECT_EQ(r.pipeline != nullptr, built) << name;
        if (built) {
            EXPECT_NE(handleOf(r.pipeline.get()), VK_NULL_HANDLE) << name;
            ASSERT_NE(r.pipelineLayout, nullptr) << name;
            EXPECT_NE(handleOf(r.pipelineLayout.get()), VK_NULL_HANDLE) << name;
        }
    };
    for (const auto &record : kRecords) {
        expectBuilt(record.name, !library_records::isMultisamplingRecord(record.name));
    }

    own.setupMultisamplingShaders(renderInterface, device, one);
    for (const auto &record : kRecords) {
        const std::string_view name = record.name;
        expectBuilt(record.name, name != "rtCopyDepthToColorMS" && name != "rtCopyColorToDepthMS" && name != "textureResolve");
    }
    const auto afterOne = snapshot(own);

    own.setupMultisamplingShaders(renderInterface, device, four);
    for (const auto &record : kRecords) {
        expectBuilt(record.name, true);
    }
    const auto afterFour = snapshot(own);

    own.setupMultisamplingShaders(renderInterface, device, one);
    const auto afterOneAgain = snapshot(own);
    for (const auto &record : kRecords) {
        const std::string name = record.name;
        SCOPED_TRACE(name);
        if (!library_records::isMultisamplingRecord(record.name)) {
            EXPECT_EQ(afterOne.at(name), afterFour.at(name));
            EXPECT_EQ(afterFour.at(name), afterOneAgain.at(name));
        } else if (name == "textureResolve") {
            EXPECT_EQ(afterOneAgain.at(name), afterFour.at(name)); // kept, layout and pipeline
        } else if (name == "rtCopyDepthToColorMS" || name == "rtCopyColorToDepthMS") {
            EXPECT_EQ(afterOneAgain.at(name).pipeline, afterFour.at(name).pipeline); // the 4-sample pipeline stays
            EXPECT_NE(afterOneAgain.at(name).layout, afterFour.at(name).layout);
        } else {
            EXPECT_NE(afterOneAgain.at(name).pipeline, afterFour.at(name).pipeline);
            EXPECT_NE(afterOneAgain.at(name).layout, afterFour.at(name).layout);
        }
        expectBuilt(record.name, true);
    }

    const std::vector<std::vector<const ShaderRecord *>> oneDescription = {
        {&own.fbReadAnyChanges, &own.fbReadAnyFull},
        {&own.fbWriteColor, &own.fbWriteDepth, &own.fbWriteDepthMS},
        {&own.fbChangesDrawColor, &own.fbChangesDrawDepth},
        {&own.rtCopyDepthToColor, &own.rtCopyDepthToColorMS, &own.rtCopyColorToDepth, &own.rtCopyColorToDepthMS},
        {&own.rspVertexTestZ, &own.rspVertexTestZMS},
        {&own.videoInterfaceLinear, &own.videoInterfacePixel},
    };
    for (const auto &group : oneDescription) {
        for (size_t i = 0; i < group.size(); i++) {
            for (size_t j = i + 1; j < group.size(); j++) {
                EXPECT_NE(handleOf(group[i]->pipelineLayout.get()), handleOf(group[j]->pipelineLayout.get()));
            }
        }
    }
}

// ---------------------------------------------------------------- samplers

// Where an address mode sends texel index k of a 2-texel axis; -1 for the
// border.
int addressed(RenderTextureAddressMode mode, int k) {
    switch (mode) {
    case RenderTextureAddressMode::WRAP:
        return ((k % 2) + 2) % 2;
    case RenderTextureAddressMode::MIRROR: {
        const int t = ((k % 4) + 4) % 4;
        return t < 2 ? t : 3 - t;
    }
    case RenderTextureAddressMode::CLAMP:
        return std::clamp(k, 0, 1);
    default:
        return (k < 0 || k > 1) ? -1 : k;
    }
}

TEST_F(ShaderLibraryGpuTest, EverySamplerAddressesUAndVOutsideTheTexture) {
    // 2 x 2 texels: red, green / blue, white.
    const uint32_t pattern[4] = {rhi_test::rgba(255, 0, 0, 255), rhi_test::rgba(0, 255, 0, 255), rhi_test::rgba(0, 0, 255, 255),
                                 rhi_test::rgba(255, 255, 255, 255)};
    // Texel centres one to three texels outside the texture: k = -1, 2, 3.
    const float coordinates[] = {-0.25f, 1.25f, 1.75f};
    const int indices[] = {-1, 2, 3};
    std::vector<float> points;
    for (float v : coordinates) {
        for (float u : coordinates) {
            points.push_back(u);
            points.push_back(v);
        }
    }
    const uint32_t count = 9;

    RenderDescriptorSetBase set;
    set.begin();
    const uint32_t textureIndex = set.addTexture(0);
    const uint32_t samplerIndex = set.addSampler(1);
    const uint32_t pointsIndex = set.addStructuredBuffer(2);
    const uint32_t outputIndex = set.addReadWriteStructuredBuffer(3);
    set.end();
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addPushConstant({0, 0, 0, 4, RenderShaderStageFlag::COMPUTE});
    layoutBuilder.addDescriptorSet(set.descriptorSetDesc);
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device);
    auto shader = rhi_test::makeShader(device, SamplePointsCS, "CSMain");
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    pipelineDesc.threadGroupSizeX = 64;
    auto pipeline = device->createComputePipeline(pipelineDesc);

    list->begin();
    auto source = filled(2, 2, RenderFormat::R8G8B8A8_UNORM, pattern);
    auto pointBuffer = shader_pass_test::makeFilledBuffer(device, list.get(), points.data(), points.size() * 4, RenderBufferFlag::STORAGE, keep);
    submitAndWait();

    const Prism::SamplerLibrary &samplers = library->samplerLibrary;
    const RenderTextureAddressMode modes[] = {RenderTextureAddressMode::WRAP, RenderTextureAddressMode::MIRROR, RenderTextureAddressMode::CLAMP};
    for (bool linear : {false, true}) {
        const Prism::SamplerSet &s = linear ? samplers.linear : samplers.nearest;
        const RenderSampler *members[] = {s.wrapWrap.get(),  s.wrapMirror.get(),  s.wrapClamp.get(),  s.mirrorWrap.get(), s.mirrorMirror.get(),
                                          s.mirrorClamp.get(), s.clampWrap.get(), s.clampMirror.get(), s.clampClamp.get(), s.borderBorder.get()};
        for (int m = 0; m < 10; m++) {
            SCOPED_TRACE(testing::Message() << (linear ? "linear " : "nearest ") << m);
            const RenderTextureAddressMode u = m == 9 ? RenderTextureAddressMode::BORDER : modes[m / 3];
            const RenderTextureAddressMode v = m == 9 ? RenderTextureAddressMode::BORDER : modes[m % 3];
            set.create(device);
            auto output = device->createBuffer(RenderBufferDesc::DefaultBuffer(count * 16, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS));
            set.descriptorSet->setTexture(textureIndex, source.get(), RenderTextureLayout::SHADER_READ);
            set.descriptorSet->setSampler(samplerIndex, members[m]);
            const RenderBufferStructuredView pointView = {8, 0};
            set.descriptorSet->setBuffer(pointsIndex, pointBuffer.get(), points.size() * 4, &pointView);
            const RenderBufferStructuredView outputView = {16, 0};
            set.descriptorSet->setBuffer(outputIndex, output.get(), count * 16, &outputView);
            list->begin();
            list->setPipeline(pipeline.get());
            list->setComputePipelineLayout(layout.get());
            list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
            list->setComputePushConstants(0, &count);
            list->dispatch(1, 1, 1);
            auto readback = shader_pass_test::copyOut(device, list.get(), output.get(), count * 16);
            submitAndWait();
            const std::vector<float> got = shader_pass_test::mappedValues<float>(readback.get(), count * 4);
            for (uint32_t i = 0; i < count; i++) {
                const int x = addressed(u, indices[i % 3]);
                const int y = addressed(v, indices[i / 3]);
                Rgba expected = {0.0f, 0.0f, 0.0f, 1.0f}; // the opaque black border
                if (x >= 0 && y >= 0) {
                    expected = unpack(pattern[y * 2 + x]);
                }
                EXPECT_NEAR(got[i * 4 + 0], expected.r, 1.0 / 255) << "point " << i;
                EXPECT_NEAR(got[i * 4 + 1], expected.g, 1.0 / 255) << "point " << i;
                EXPECT_NEAR(got[i * 4 + 2], expected.b, 1.0 / 255) << "point " << i;
                EXPECT_NEAR(got[i * 4 + 3], expected.a, 1.0 / 255) << "point " << i;
            }
        }
    }
}

} // namespace
