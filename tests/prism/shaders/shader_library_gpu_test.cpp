// The shader library on lavapipe with validation (any message fails a test):
// its life cycle, its samplers, and every pass it owns drawn or dispatched on a
// small target, read back and compared with values the test computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "library_records.hpp"
#include "prism_render_formats.hpp"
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

// Compute and graphics pipelines keep their handle in different classes, so the type tag has to be
// read before the second cast. The casts are unchecked: the pipeline must come from the Vulkan
// backend and must not be null.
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

// Red sits in the lowest byte. The top byte needs no mask, because the shift leaves only alpha.
Rgba unpack(uint32_t p) { return {(p & 0xFF) / 255.0f, ((p >> 8) & 0xFF) / 255.0f, ((p >> 16) & 0xFF) / 255.0f, (p >> 24) / 255.0f}; }

// Copies instead of casting the pointer, so the byte vector needs no particular alignment. Bytes
// beyond the last whole word are dropped.
std::vector<uint32_t> words(const std::vector<uint8_t> &bytes) {
    std::vector<uint32_t> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The same copy for float targets; the bits are taken over, not converted.
std::vector<float> floats(const std::vector<uint8_t> &bytes) {
    std::vector<float> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Byte channel c (0 red .. 3 alpha) of a packed RGBA8 pixel.
uint32_t channel(uint32_t pixel, int c) { return (pixel >> (8 * c)) & 0xFF; }

// Shares one shader library among the tests of a suite, since building every pipeline for each
// test would repeat the same work. The helpers record into the fixture's command list, and a test
// must submit before it reads anything back.
class ShaderLibraryGpuTest : public rhi_test::GpuTest {
protected:
    static std::unique_ptr<ShaderLibrary> library;

    // The library every pass test uses: set up for 4 samples, without HDR.
    // Built inside the first test that needs it, so that its validation
    // messages count.
    void SetUp() override {
        // Must come first: the base class provides the device that the library is built on.
        GpuTest::SetUp();
        if (library == nullptr) {
            library = std::make_unique<ShaderLibrary>(false, false);
            library->setupCommonShaders(rhi_test::testDevice().renderInterface.get(), device);
            RenderMultisampling four;
            four.sampleCount = 4;
            library->setupMultisamplingShaders(rhi_test::testDevice().renderInterface.get(), device, four);
        }
    }

    // Runs once after the last test of a suite. Without it the static pointer would hold its GPU
    // objects until the process ends; the next suite finds it empty and builds the library afresh.
    static void TearDownTestSuite() { library.reset(); }

    std::vector<std::unique_ptr<RenderBuffer>> keep;

    // The result has no contents yet. Flags name any use beyond sampling, and render targets and
    // storage textures also need toLayout() before their first use.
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
        // The description only points at this array, so the framebuffer must be created before the
        // function returns.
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
        // Three vertices and no vertex buffer: the vertex shader has to place them from the vertex
        // index. One triangle large enough to cover the viewport avoids an inner edge.
        list->drawInstanced(3, 1, 0, 0);
    }

    // The compute counterpart of drawFullScreen. x and y are numbers of groups, not pixels, so the
    // caller divides by the group size of the pass.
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

    // Each change of use needs one of these calls, because the descriptor sets and framebuffers
    // name a layout but do not change it. Waiting on every stage is the default, as a test may
    // follow a draw with a dispatch or the reverse.
    void toLayout(RenderTexture *t, RenderTextureLayout layout, uint32_t stages = RenderBarrierStage::ALL) {
        const RenderTextureBarrier barrier = {t, layout};
        list->barriers(stages, nullptr, 0, &barrier, 1);
    }
};

std::unique_ptr<ShaderLibrary> ShaderLibraryGpuTest::library;

// ---------------------------------------------------------------- life cycle

TEST_F(ShaderLibraryGpuTest, ConstructedAndDestroyedWithoutSetUp) {
    auto unused = std::make_unique<ShaderLibrary>(true, false);
    // Before setup the records hold no objects, and destroying such a library must work without
    // them.
    EXPECT_EQ(unused->idle.pipeline, nullptr);
    unused.reset();
}

// Identifies objects by address, so equality means that a record still holds the very same
// pipeline and layout, not merely equivalent ones.
struct Objects {
    const void *pipeline;
    const void *layout;
    bool operator==(const Objects &) const = default;
};

// kRecords pairs a name with a pointer to member, which lets one loop visit the records of
// whichever library is passed in.
std::map<std::string, Objects> snapshot(const ShaderLibrary &library) {
    std::map<std::string, Objects> map;
    for (const auto &record : kRecords) {
        map[record.name] = {(library.*record.member).pipeline.get(), (library.*record.member).pipelineLayout.get()};
    }
    return map;
}

// Walks one library through common setup and then one, four and one samples, checking after each
// step what exists. The snapshots then tell which objects a repeated setup replaces and which it
// keeps.
TEST_F(ShaderLibraryGpuTest, SetUpCommonThenOneFourAndOneSample) {
    RenderInterface *renderInterface = rhi_test::testDevice().renderInterface.get();
    ShaderLibrary own(false, false);
    own.setupCommonShaders(renderInterface, device);
    RenderMultisampling one;
    RenderMultisampling four;
    four.sampleCount = 4;

    auto expectBuilt = [&](const char *name, bool built) {
        // The search result is used without a check, so the name must be one from kRecords.
        const ShaderRecord &r = own.*std::find_if(kRecords.begin(), kRecords.end(), [&](const auto &k) {
                                           return std::string_view(k.name) == name;
                                       })->member;
        EXPECT_EQ(r.pipeline != nullptr, built) << name;
        if (built) {
            EXPECT_NE(handleOf(r.pipeline.get()), VK_NULL_HANDLE) << name;
            // Guards the line below, which reads through the pointer. An ASSERT leaves only this
            // lambda, so the caller's loop goes on with the next record.
            ASSERT_NE(r.pipelineLayout, nullptr) << name;
            EXPECT_NE(handleOf(r.pipelineLayout.get()), VK_NULL_HANDLE) << name;
        }
    };
    for (const auto &record : kRecords) {
        // The common setup must build every record outside the multisampling group and none inside
        // it.
        expectBuilt(record.name, !library_records::isMultisamplingRecord(record.name));
    }

    own.setupMultisamplingShaders(renderInterface, device, one);
    for (const auto &record : kRecords) {
        const std::string_view name = record.name;
        // At one sample there is nothing to resolve and no multisampled source to copy, so these
        // three records remain empty while the rest of the group is built.
        expectBuilt(record.name, name != "rtCopyDepthToColorMS" && name != "rtCopyColorToDepthMS" && name != "textureResolve");
    }
    const auto afterOne = snapshot(own);

    own.setupMultisamplingShaders(renderInterface, device, four);
    for (const auto &record : kRecords) {
        expectBuilt(record.name, true);
    }
    const auto afterFour = snapshot(own);

    // Going back to one sample is the interesting case: the three records that one sample does not
    // need already hold objects from the four-sample setup.
    own.setupMultisamplingShaders(renderInterface, device, one);
    const auto afterOneAgain = snapshot(own);
    for (const auto &record : kRecords) {
        const std::string name = record.name;
        SCOPED_TRACE(name);
        if (!library_records::isMultisamplingRecord(record.name)) {
            // Common records must be untouched by the multisampling setups, so their addresses
            // match in both comparisons.
            EXPECT_EQ(afterOne.at(name), afterFour.at(name));
            EXPECT_EQ(afterFour.at(name), afterOneAgain.at(name));
        } else if (name == "textureResolve") {
            EXPECT_EQ(afterOneAgain.at(name), afterFour.at(name)); // kept, layout and pipeline
        } else if (name == "rtCopyDepthToColorMS" || name == "rtCopyColorToDepthMS") {
            EXPECT_EQ(afterOneAgain.at(name).pipeline, afterFour.at(name).pipeline); // the 4-sample pipeline stays
            // Here the two halves of a record part ways: the layout is made anew although the old
            // pipeline remains.
            EXPECT_NE(afterOneAgain.at(name).layout, afterFour.at(name).layout);
        } else {
            // The remaining multisampling records depend on the sample count, so both objects are
            // rebuilt.
            EXPECT_NE(afterOneAgain.at(name).pipeline, afterFour.at(name).pipeline);
            EXPECT_NE(afterOneAgain.at(name).layout, afterFour.at(name).layout);
        }
        expectBuilt(record.name, true);
    }

    // Each group lists records whose layouts are described alike. They must still own separate
    // layout objects, so that replacing one record's layout cannot pull it from under another.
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
            // Starting at i + 1 compares each pair once: the group of four gives six comparisons.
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
        // The remainder of a negative number is negative in C++, so 2 is added before the second
        // remainder: -1 gives -1, then 1, then 1.
        return ((k % 2) + 2) % 2;
    case RenderTextureAddressMode::MIRROR: {
        // Mirroring repeats every four texels as 0, 1, 1, 0. Index -1 becomes 3 and then 0, index
        // 2 gives 1, and index 3 gives 0.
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
    // These three indices are enough to tell the modes apart: wrap gives 1, 0, 1, mirror gives 0,
    // 1, 0, clamp gives 0, 1, 1, and border misses each time. The matching coordinates are (k +
    // 0.5) / 2. They hit texel centres, so a linear sampler returns the plain texel too.
    const int indices[] = {-1, 2, 3};
    std::vector<float> points;
    // v is the outer loop, so point i has the u coordinate i % 3 and the v coordinate i / 3; the
    // comparison below depends on that order.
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
    // A group of 64 covers the nine points in one dispatch.
    pipelineDesc.threadGroupSizeX = 64;
    auto pipeline = device->createComputePipeline(pipelineDesc);

    list->begin();
    auto source = filled(2, 2, RenderFormat::R8G8B8A8_UNORM, pattern);
    auto pointBuffer = shader_pass_test::makeFilledBuffer(device, list.get(), points.data(), points.size() * 4, RenderBufferFlag::STORAGE, keep);
    // Texture and points are uploaded once and then read by all 20 sampler runs.
    submitAndWait();

    const Prism::SamplerLibrary &samplers = library->samplerLibrary;
    const RenderTextureAddressMode modes[] = {RenderTextureAddressMode::WRAP, RenderTextureAddressMode::MIRROR, RenderTextureAddressMode::CLAMP};
    for (bool linear : {false, true}) {
        const Prism::SamplerSet &s = linear ? samplers.linear : samplers.nearest;
        // Listed with u changing slowest, so m / 3 gives the u mode and m % 3 the v mode. Entry 5
        // is mirrorClamp: 5 / 3 = 1 is mirror and 5 % 3 = 2 is clamp. The tenth entry is the
        // border sampler and falls outside this scheme.
        const RenderSampler *members[] = {s.wrapWrap.get(),  s.wrapMirror.get(),  s.wrapClamp.get(),  s.mirrorWrap.get(), s.mirrorMirror.get(),
                                          s.mirrorClamp.get(), s.clampWrap.get(), s.clampMirror.get(), s.clampClamp.get(), s.borderBorder.get()};
        for (int m = 0; m < 10; m++) {
            SCOPED_TRACE(testing::Message() << (linear ? "linear " : "nearest ") << m);
            const RenderTextureAddressMode u = m == 9 ? RenderTextureAddressMode::BORDER : modes[m / 3];
            const RenderTextureAddressMode v = m == 9 ? RenderTextureAddressMode::BORDER : modes[m % 3];
            // A fresh descriptor set for each sampler. The previous one is no longer in use,
            // because submitAndWait() ended the last round.
            set.create(device);
            auto output = device->createBuffer(RenderBufferDesc::DefaultBuffer(count * 16, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS));
            set.descriptorSet->setTexture(textureIndex, source.get(), RenderTextureLayout::SHADER_READ);
            set.descriptorSet->setSampler(samplerIndex, members[m]);
            // A point is two floats, 8 bytes; a result is four floats, 16 bytes.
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
                // One axis outside is enough to land on the border, so both indices must be valid
                // before a texel is looked up.
                if (x >= 0 && y >= 0) {
                    expected = unpack(pattern[y * 2 + x]);
                }
                // One step of an 8-bit channel is allowed for filtering and conversion.
                EXPECT_NEAR(got[i * 4 + 0], expected.r, 1.0 / 255) << "point " << i;
                EXPECT_NEAR(got[i * 4 + 1], expected.g, 1.0 / 255) << "point " << i;
                EXPECT_NEAR(got[i * 4 + 2], expected.b, 1.0 / 255) << "point " << i;
                EXPECT_NEAR(got[i * 4 + 3], expected.a, 1.0 / 255) << "point " << i;
            }
        }
    }
}

// ---------------------------------------------------------------- compute passes

// A deterministic texel pattern: every channel of every texel differs.
std::vector<uint32_t> pattern(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint32_t> texels(size_t(width) * height);
    // Seeds a xorshift generator. The same seed gives the same image on each run, and the
    // multiplication spreads small seeds far apart. The state must not start at zero, since the
    // shifts would keep it there; none of the seeds used here leads to that.
    uint32_t h = seed * 2654435761u + 12345u;
    for (uint32_t &t : texels) {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        t = h;
    }
    return texels;
}

// A descriptor set of one sampled texture at binding 1 and one storage
// texture at binding 2 (the filters' set 0).
struct InputOutputSet : RenderDescriptorSetBase {
    // These are descriptor indices for setTexture(), not the binding numbers 1 and 2 declared in
    // the shader.
    uint32_t input = 0;
    uint32_t output = 0;
    // The sampler is optional because the box filter declares none, while the Gaussian and bicubic
    // filters have theirs at binding 3.
    InputOutputSet(RenderDevice *device, const RenderSampler *immutableSampler = nullptr) {
        begin();
        input = addTexture(1);
        output = addReadWriteTexture(2);
        if (immutableSampler != nullptr) {
            addImmutableSampler(3, &immutableSampler);
        }
        end();
        create(device);
    }
};

// The filter averages 2 x 2 blocks of a 5 x 3 image, which does not divide evenly, and starts one
// texel to the right. That makes some blocks reach over the right and lower edges, where
// coordinates are clamped.
TEST_F(ShaderLibraryGpuTest, BoxFilterAveragesItsBlockWithClampAndMisalignment) {
    constexpr int W = 5, H = 3;
    const std::vector<uint32_t> in = pattern(W, H, 1);
    struct {
        int32_t resolution[2], scale[2], misalignment[2];
    } constants = {{W, H}, {2, 2}, {1, 0}};
    // 5 / 2 and 3 / 2 rounded up, so the last column and row have incomplete blocks.
    const uint32_t OW = 3, OH = 2;
    InputOutputSet set(device);
    list->begin();
    auto source = filled(W, H, RenderFormat::R8G8B8A8_UNORM, in.data());
    auto output = texture(OW, OH, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE);
    // A texture written by a compute shader has to be in the general layout before the dispatch.
    toLayout(output.get(), RenderTextureLayout::GENERAL);
    set.descriptorSet->setTexture(set.input, source.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.output, output.get(), RenderTextureLayout::GENERAL);
    dispatch(library->boxFilter, set.descriptorSet.get(), &constants, 1, 1);
    submitAndWait();
    const std::vector<uint32_t> got = words(readTexture(output.get(), OW, OH, RenderFormat::R8G8B8A8_UNORM));
    for (int y = 0; y < int(OH); y++) {
        for (int x = 0; x < int(OW); x++) {
            for (int c = 0; c < 4; c++) {
                double sum = 0.0;
                for (int j = 0; j < 2; j++) {
                    for (int i = 0; i < 2; i++) {
                        // Output (0, 0) averages columns 1 and 2 of rows 0 and 1. Output (2, 1)
                        // asks for columns 5 and 6 and rows 2 and 3, which clamp to texel (4, 2)
                        // four times, so it must equal that texel.
                        const int sx = std::clamp(x * 2 + i + 1, 0, W - 1);
                        const int sy = std::clamp(y * 2 + j + 0, 0, H - 1);
                        sum += channel(in[sy * W + sx], c);
                    }
                }
                // Storing to 8 bits rounds by up to half a step; the extra hundredth covers float
                // error.
                EXPECT_NEAR(double(channel(got[y * OW + x], c)), sum / 4.0, 0.51) << x << "," << y << " channel " << c;
            }
        }
    }
}

TEST_F(ShaderLibraryGpuTest, GaussianFilterBlursColourWithTheOneTwoOneKernel) {
    constexpr int N = 4;
    const std::vector<uint32_t> in = pattern(N, N, 2);
    struct {
        // The shader gets the size in pixels and the size of one texel in texture coordinates,
        // here 4 and 0.25.
        uint32_t size[2];
        float texel[2];
    } constants = {{N, N}, {1.0f / N, 1.0f / N}};
    InputOutputSet set(device, library->samplerLibrary.nearest.clampClamp.get());
    list->begin();
    auto source = filled(N, N, RenderFormat::R8G8B8A8_UNORM, in.data());
    auto output = texture(N, N, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE);
    toLayout(output.get(), RenderTextureLayout::GENERAL);
    set.descriptorSet->setTexture(set.input, source.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.output, output.get(), RenderTextureLayout::GENERAL);
    dispatch(library->gaussianFilterRGB3x3, set.descriptorSet.get(), &constants, 1, 1);
    submitAndWait();
    const std::vector<uint32_t> got = words(readTexture(output.get(), N, N, RenderFormat::R8G8B8A8_UNORM));
    for (int y = 0; y < N; y++) {
        for (int x = 0; x < N; x++) {
            for (int c = 0; c < 3; c++) {
                double sum = 0.0;
                for (int j = -1; j <= 1; j++) {
                    for (int i = -1; i <= 1; i++) {
                        // Gives 4/16 to the centre, 2/16 to the four sides and 1/16 to the
                        // corners, which add up to 1. At an image corner the clamped neighbours
                        // fold back onto the pixel, so it counts with (1 + 2) * (1 + 2) / 16 =
                        // 9/16.
                        const double weight = (2 - std::abs(i)) * (2 - std::abs(j)) / 16.0;
                        sum += weight * channel(in[std::clamp(y + j, 0, N - 1) * N + std::clamp(x + i, 0, N - 1)], c);
                    }
                }
                EXPECT_NEAR(double(channel(got[y * N + x], c)), sum, 0.51) << x << "," << y << " channel " << c;
            }
            // Alpha is not blurred, so it must match the source exactly.
            EXPECT_EQ(channel(got[y * N + x], 3), channel(in[y * N + x], 3));
        }
    }
}

TEST_F(ShaderLibraryGpuTest, BicubicScalingKeepsAConstantAndReproducesARampInside) {
    // The two cases need different images: a constant shows that the filter weights sum to one,
    // even at clamped edges, and a ramp shows that each output pixel samples the right place.
    InputOutputSet set(device, library->samplerLibrary.nearest.clampClamp.get());
    // A constant 4 x 4 image scaled to 7 x 5.
    {
        const std::vector<uint32_t> in(16, rhi_test::rgba(90, 150, 30, 200));
        struct {
            uint32_t input[2], output[2];
        } constants = {{4, 4}, {7, 5}};
        list->begin();
        auto source = filled(4, 4, RenderFormat::R8G8B8A8_UNORM, in.data());
        auto output = texture(7, 5, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE);
        toLayout(output.get(), RenderTextureLayout::GENERAL);
        set.descriptorSet->setTexture(set.input, source.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.output, output.get(), RenderTextureLayout::GENERAL);
        dispatch(library->bicubicScaling, set.descriptorSet.get(), &constants, 1, 1);
        submitAndWait();
        for (uint32_t pixel : words(readTexture(output.get(), 7, 5, RenderFormat::R8G8B8A8_UNORM))) {
            for (int c = 0; c < 4; c++) {
                EXPECT_NEAR(double(channel(pixel, c)), double(channel(in[0], c)), 1.0);
            }
        }
    }
    // A ramp of red 10 + 20 x over 8 texels, scaled to 16: output pixel x
    // samples source position x / 2 - 0.25, so red 5 + 10 x where all four taps
    // lie inside (x from 3 to 11).
    {
        std::vector<uint32_t> in(16);
        for (uint32_t y = 0; y < 2; y++) {
            for (uint32_t x = 0; x < 8; x++) {
                // The ramp runs from 10 to 150, so it stays within a byte. Green is constant and
                // checks that the channels do not mix.
                in[y * 8 + x] = rhi_test::rgba(uint8_t(10 + 20 * x), 100, 0, 255);
            }
        }
        struct {
            uint32_t input[2], output[2];
        } constants = {{8, 2}, {16, 2}};
        list->begin();
        auto source = filled(8, 2, RenderFormat::R8G8B8A8_UNORM, in.data());
        auto output = texture(16, 2, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE);
        toLayout(output.get(), RenderTextureLayout::GENERAL);
        set.create(device);
        set.descriptorSet->setTexture(set.input, source.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.output, output.get(), RenderTextureLayout::GENERAL);
        // Twice the groups along x of the first case, for an output 16 pixels wide instead of 7.
        dispatch(library->bicubicScaling, set.descriptorSet.get(), &constants, 2, 1);
        submitAndWait();
        const std::vector<uint32_t> got = words(readTexture(output.get(), 16, 2, RenderFormat::R8G8B8A8_UNORM));
        for (uint32_t y = 0; y < 2; y++) {
            // Pixel 3 samples position 1.25 with taps 0 to 3 and expects 10 + 20 * 1.25 = 35.
            // Pixel 11 samples 5.25 with taps 4 to 7 and expects 115. Nearer to the left edge a
            // tap is clamped and the ramp bends.
            for (uint32_t x = 3; x <= 11; x++) {
                EXPECT_NEAR(double(channel(got[y * 16 + x], 0)), 5.0 + 10.0 * x, 1.0) << x;
                EXPECT_NEAR(double(channel(got[y * 16 + x], 1)), 100.0, 1.0) << x;
            }
        }
    }
}

// The histogram's bin rule, as the passes apply it.
uint32_t luminanceBin(float luminance, float minLuminance, float oneOverRange) {
    // Nearly black pixels get a bin of their own, which the average can leave out. Returning early
    // also avoids the logarithm of zero.
    if (luminance < 0.005f) {
        return 0;
    }
    const float position = std::clamp((std::log2(luminance) - minLuminance) * oneOverRange, 0.0f, 1.0f);
    // The other luminances spread over bins 1 to 255. With a minimum of -8 and a range of 16, grey
    // 0.25 has log2 = -2, position 6 / 16 = 0.375 and bin 96 (96.25 cut off). Grey 2.0 has
    // position 0.5625 and bin 143.
    return uint32_t(position * 254.0f + 1.0f);
}

// Runs the histogram passes in their working order on one shared buffer: clear, count, set a
// starting luminance, then average twice. Each later stage depends on the contents the earlier
// ones left behind.
TEST_F(ShaderLibraryGpuTest, HistogramPassesCountClearSetAndAverage) {
    // 16 x 8 pixels: two columns black, then 56 pixels of grey 0.25 and 56 of 2.0.
    constexpr uint32_t W = 16, H = 8;
    std::vector<float> image(W * H * 4);
    for (uint32_t y = 0; y < H; y++) {
        for (uint32_t x = 0; x < W; x++) {
            // Columns 0 and 1 are black, 2 to 8 are 0.25 and 9 to 15 are 2.0. With 8 rows that
            // makes 16, 56 and 56 pixels.
            const float grey = x < 2 ? 0.0f : x < 9 ? 0.25f : 2.0f;
            for (int c = 0; c < 3; c++) {
                image[(y * W + x) * 4 + c] = grey;
            }
            image[(y * W + x) * 4 + 3] = 1.0f;
        }
    }
    // Both in powers of two: the bins span log2 luminance from -8 to 8.
    const float minLuminance = -8.0f, range = 16.0f;

    RenderDescriptorSetBase clearSet;
    clearSet.begin();
    clearSet.addReadWriteByteAddressBuffer(0);
    clearSet.end();
    clearSet.create(device);
    RenderDescriptorSetBase countSet;
    countSet.begin();
    const uint32_t hdrIndex = countSet.addTexture(1);
    const uint32_t countHistogramIndex = countSet.addReadWriteByteAddressBuffer(2);
    countSet.end();
    countSet.create(device);
    RenderDescriptorSetBase averageSet;
    averageSet.begin();
    // The average only reads the histogram, so its set declares the buffer as read-only, unlike
    // the clear and count sets.
    const uint32_t averageHistogramIndex = averageSet.addByteAddressBuffer(1);
    const uint32_t averageOutputIndex = averageSet.addReadWriteTexture(2);
    averageSet.end();
    averageSet.create(device);
    RenderDescriptorSetBase setSet;
    setSet.begin();
    const uint32_t setOutputIndex = setSet.addReadWriteTexture(1);
    setSet.end();
    setSet.create(device);

    // 256 counters of four bytes, filled with a non-zero pattern. If the clear did nothing, the
    // counts would start from this pattern and every bin would fail.
    const std::vector<uint8_t> garbage(1024, 0xAB);
    list->begin();
    auto histogram = shader_pass_test::makeFilledBuffer(device, list.get(), garbage.data(), garbage.size(),
                                                        RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS, keep);
    auto hdr = filled(W, H, RenderFormat::R32G32B32A32_FLOAT, image.data());
    auto luminance = texture(1, 1, RenderFormat::R32_FLOAT, RenderTextureFlag::STORAGE);
    toLayout(luminance.get(), RenderTextureLayout::GENERAL);
    clearSet.descriptorSet->setBuffer(0, histogram.get(), 1024);
    countSet.descriptorSet->setTexture(hdrIndex, hdr.get(), RenderTextureLayout::SHADER_READ);
    countSet.descriptorSet->setBuffer(countHistogramIndex, histogram.get(), 1024);
    averageSet.descriptorSet->setBuffer(averageHistogramIndex, histogram.get(), 1024);
    averageSet.descriptorSet->setTexture(averageOutputIndex, luminance.get(), RenderTextureLayout::GENERAL);
    setSet.descriptorSet->setTexture(setOutputIndex, luminance.get(), RenderTextureLayout::GENERAL);

    const RenderBufferBarrier toWrite = {histogram.get(), RenderBufferAccess::WRITE};
    list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
    dispatch(library->histogramClear, clearSet.descriptorSet.get(), nullptr, 1, 1);
    // Both passes write the same buffer within one list. This second barrier makes the zeros land
    // before the counting starts, although the access stays the same.
    list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
    struct {
        uint32_t width, height;
        float minLuminance, oneOverRange;
    } countConstants = {W, H, minLuminance, 1.0f / range};
    // One group handles 8 x 8 pixels, so 2 x 1 groups cover the image exactly. The image size has
    // to be a multiple of 8 for this division.
    dispatch(library->luminanceHistogram, countSet.descriptorSet.get(), &countConstants, W / 8, H / 8);
    // The value written here is also the starting luminance of the averaging below.
    const float setValue = 0.5f;
    dispatch(library->histogramSet, setSet.descriptorSet.get(), &setValue, 1, 1);
    auto counts = shader_pass_test::copyOut(device, list.get(), histogram.get(), 1024);
    submitAndWait();

    const std::vector<uint32_t> bins = shader_pass_test::mappedValues<uint32_t>(counts.get(), 256);
    const uint32_t darkBin = luminanceBin(0.0f, minLuminance, 1.0f / range);
    const uint32_t lowBin = luminanceBin(0.25f, minLuminance, 1.0f / range);
    const uint32_t highBin = luminanceBin(2.0f, minLuminance, 1.0f / range);
    ASSERT_EQ(darkBin, 0u);
    // The two greys must fall into different bins, or the expected count of 56 for each would be
    // wrong.
    ASSERT_NE(lowBin, highBin);
    uint64_t total = 0;
    for (uint32_t b = 0; b < 256; b++) {
        total += bins[b];
        const uint32_t expected = b == darkBin ? 16 : (b == lowBin || b == highBin) ? 56 : 0;
        EXPECT_EQ(bins[b], expected) << "bin " << b;
    }
    // Every pixel has to be counted once, the black ones included.
    EXPECT_EQ(total, uint64_t(W * H));
    EXPECT_EQ(floats(readTexture(luminance.get(), 1, 1, RenderFormat::R32_FLOAT))[0], 0.5f);

    // Averaging over no time keeps the value; over a long time it reaches
    // the measurement: exp2 of the log luminance at the mean measured bin.
    struct {
        uint32_t pixelCount;
        float minLuminance, range, timeDelta, tau;
    } averageConstants = {W * H, minLuminance, range, 0.0f, 1.0f};
    list->begin();
    // The read-back above can leave the texture in another layout, so it is made writable again
    // before each averaging pass.
    toLayout(luminance.get(), RenderTextureLayout::GENERAL);
    dispatch(library->histogramAverage, averageSet.descriptorSet.get(), &averageConstants, 1, 1);
    submitAndWait();
    // With no time passed the old value must come back bit for bit, which holds only if it is read
    // from the same texture that is written.
    EXPECT_EQ(floats(readTexture(luminance.get(), 1, 1, RenderFormat::R32_FLOAT))[0], 0.5f);

    // A hundred times the time constant of 1, long enough for the old 0.5 to vanish within the
    // tolerance.
    averageConstants.timeDelta = 100.0f;
    list->begin();
    toLayout(luminance.get(), RenderTextureLayout::GENERAL);
    dispatch(library->histogramAverage, averageSet.descriptorSet.get(), &averageConstants, 1, 1);
    submitAndWait();
    // Black pixels are left out, so the divisor is 112 and not 128. The mean bin is (96 + 143) / 2
    // = 119.5, which maps back to 118.5 / 254 * 16 - 8, about -0.535, and to a luminance near
    // 0.69. This is a mean of logarithms; the plain mean of 0.25 and 2.0 would be 1.125.
    const double meanBin = (56.0 * lowBin + 56.0 * highBin) / 112.0;
    const double measured = std::exp2((meanBin - 1.0) / 254.0 * range + minLuminance);
    EXPECT_NEAR(floats(readTexture(luminance.get(), 1, 1, RenderFormat::R32_FLOAT))[0], measured, measured * 1e-4);
}

// The pass has no bindings and no constants, so there is no result to compare: the checks are a
// real pipeline handle and a dispatch that completes.
TEST_F(ShaderLibraryGpuTest, IdleDispatchRuns) {
    ASSERT_NE(handleOf(library->idle.pipeline.get()), VK_NULL_HANDLE);
    list->begin();
    dispatch(library->idle, nullptr, nullptr, 1, 1);
    submitAndWait();
}

// ---------------------------------------------------------------- graphics passes

// One sampled texture at binding 1 (and an immutable sampler at binding 2).
struct TextureSet : RenderDescriptorSetBase {
    // The texture is added first, so tests set it at descriptor index 0 although its binding is 1.
    // Without a sampler the layout has just the one binding, as the copy and resolve passes
    // expect.
    TextureSet(RenderDevice *device, const RenderSampler *immutableSampler = nullptr) {
        begin();
        addTexture(1);
        if (immutableSampler != nullptr) {
            addImmutableSampler(2, &immutableSampler);
        }
        end();
        create(device);
    }
};

TEST_F(ShaderLibraryGpuTest, TextureCopyDrawsASubRectangle) {
    const std::vector<uint32_t> in = pattern(8, 8, 3);
    const struct {
        // Given in texels: the rectangle starts at (2, 3) and is 4 x 4. It matches the size of the
        // target, so each pixel corresponds to one texel.
        float uvScroll[2], uvScale[2];
    } constants = {{2.0f, 3.0f}, {4.0f, 4.0f}};
    TextureSet set(device);
    list->begin();
    auto source = filled(8, 8, RenderFormat::R8G8B8A8_UNORM, in.data());
    auto target = texture(4, 4, Prism::colorBufferFormat(false), RenderTextureFlag::RENDER_TARGET);
    auto fb = framebuffer(target.get());
    set.descriptorSet->setTexture(0, source.get(), RenderTextureLayout::SHADER_READ);
    toLayout(target.get(), RenderTextureLayout::COLOR_WRITE);
    list->setFramebuffer(fb.get());
    drawFullScreen(library->textureCopy, 4, 4, set.descriptorSet.get(), &constants);
    submitAndWait();
    // Read as RGBA8, so this test relies on colorBufferFormat(false) having that layout.
    const std::vector<uint32_t> got = words(readTexture(target.get(), 4, 4, RenderFormat::R8G8B8A8_UNORM));
    for (uint32_t y = 0; y < 4; y++) {
        for (uint32_t x = 0; x < 4; x++) {
            // Target pixel (3, 3) must show source texel (5, 6). Equality is exact because no
            // filtering takes place.
            EXPECT_EQ(got[y * 4 + x], in[(y + 3) * 8 + x + 2]) << x << "," << y;
        }
    }
}

// The video-interface picture: the top-left 6 x 4 pixels of an 8 x 6 texture,
// drawn into a 12 x 8 swap-chain-format target (twice the size).
class VideoInterfacePassTest : public ShaderLibraryGpuTest {
protected:
    // The picture (VW x VH) is smaller than its texture (TW x TH) on both axes, so a pass that
    // confuses the two sizes shows the wrong texels. The output is exactly twice the picture,
    // which keeps the expected mapping simple.
    static constexpr uint32_t TW = 8, TH = 6, VW = 6, VH = 4, OW = 12, OH = 8;
    const std::vector<uint32_t> in = pattern(TW, TH, 4);

    // The drawn pixels as RGBA8 words (the target holds BGRA).
    std::vector<uint32_t> draw(const ShaderRecord &record, const RenderSampler *sampler, float gamma) {
        const struct {
            // The order follows the push constants of the video-interface shaders: picture size,
            // texture size, gamma.
            float videoResolution[2], textureResolution[2], gamma;
        } constants = {{float(VW), float(VH)}, {float(TW), float(TH)}, gamma};
        TextureSet set(device, sampler);
        list->begin();
        auto source = filled(TW, TH, RenderFormat::R8G8B8A8_UNORM, in.data());
        auto target = texture(OW, OH, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        auto fb = framebuffer(target.get());
        set.descriptorSet->setTexture(0, source.get(), RenderTextureLayout::SHADER_READ);
        toLayout(target.get(), RenderTextureLayout::COLOR_WRITE);
        list->setFramebuffer(fb.get());
        drawFullScreen(record, OW, OH, set.descriptorSet.get(), &constants);
        submitAndWait();
        std::vector<uint32_t> got = words(readTexture(target.get(), OW, OH, RenderFormat::B8G8R8A8_UNORM));
        for (uint32_t &p : got) {
            // Swaps the lowest and the third byte while green and alpha stay in place: 0xAA112233
            // becomes 0xAA332211.
            p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        }
        return got;
    }

    // Texel (x, y) channel c of the source, raised to gamma.
    double texel(int x, int y, int c, double gamma) const {
        // Clamps to the whole texture, not to the picture; limiting to the picture is left to the
        // caller. The power is taken on the 0..1 value and scaled back, so a gamma of 1 returns
        // the byte itself.
        return std::pow(channel(in[std::clamp(y, 0, int(TH) - 1) * TW + std::clamp(x, 0, int(TW) - 1)], c) / 255.0, gamma) * 255.0;
    }
};

TEST_F(VideoInterfacePassTest, NearestShowsEachSourcePixelAsTwoByTwo) {
    // A coordinate that left the texture would return the black border and fail the comparison.
    const std::vector<uint32_t> got = draw(library->videoInterfaceNearest, library->samplerLibrary.nearest.borderBorder.get(), 1.0f);
    for (uint32_t y = 0; y < OH; y++) {
        for (uint32_t x = 0; x < OW; x++) {
            const uint32_t expected = in[(y / 2) * TW + x / 2];
            for (int c = 0; c < 3; c++) {
                EXPECT_EQ(channel(got[y * OW + x], c), channel(expected, c)) << x << "," << y;
            }
            // The picture is drawn opaque, whatever alpha the source holds.
            EXPECT_EQ(channel(got[y * OW + x], 3), 255u);
        }
    }
}

TEST_F(VideoInterfacePassTest, PixelScalingKeepsPixelsFlatAndAppliesGamma) {
    // About 1 / 2.2, which brightens: a byte of 64 becomes about 136.
    const double gamma = 0.45454544;
    const std::vector<uint32_t> got = draw(library->videoInterfacePixel, library->samplerLibrary.linear.borderBorder.get(), float(gamma));
    for (uint32_t y = 0; y < OH; y++) {
        for (uint32_t x = 0; x < OW; x++) {
            for (int c = 0; c < 3; c++) {
                // The sampler is linear, yet at exactly twice the size each pixel must still show
                // a single texel, so the shader has to place its samples to avoid blending. The
                // tolerance covers the gamma computation and rounding.
                EXPECT_NEAR(double(channel(got[y * OW + x], c)), texel(x / 2, y / 2, c, gamma), 1.5) << x << "," << y;
            }
            EXPECT_EQ(channel(got[y * OW + x], 3), 255u);
        }
    }
}

TEST_F(VideoInterfacePassTest, LinearFiltersInsideThePicture) {
    const std::vector<uint32_t> got = draw(library->videoInterfaceLinear, library->samplerLibrary.linear.borderBorder.get(), 1.0f);
    for (uint32_t y = 0; y < OH; y++) {
        for (uint32_t x = 0; x < OW; x++) {
            // uv on the picture, clamped half a texel inside it, then bilinear.
            const double u = std::clamp((x + 0.5) / OW * VW / TW, 0.5 / TW, double(VW) / TW - 0.5 / TW);
            // The clamp keeps texels outside the picture from bleeding in. In the same way for u,
            // output column 11 would sample at 0.719 but is held at 0.6875, which is texel 5
            // exactly. Column 6 then has weight 0.
            const double v = std::clamp((y + 0.5) / OH * VH / TH, 0.5 / TH, double(VH) / TH - 0.5 / TH);
            // Moves from texture coordinates to texel centres, so that a whole number means one
            // texel alone. Output column 1 gives 0.09375 * 8 - 0.5 = 0.25: three quarters of texel
            // 0 and one quarter of texel 1.
            const double px = u * TW - 0.5, py = v * TH - 0.5;
            const int x0 = int(std::floor(px)), y0 = int(std::floor(py));
            const double fx = px - x0, fy = py - y0;
            for (int c = 0; c < 3; c++) {
                const double expected = (1 - fy) * ((1 - fx) * texel(x0, y0, c, 1.0) + fx * texel(x0 + 1, y0, c, 1.0)) +
                                        fy * ((1 - fx) * texel(x0, y0 + 1, c, 1.0) + fx * texel(x0 + 1, y0 + 1, c, 1.0));
                // Wider than one step, as hardware filters with weights of limited precision.
                EXPECT_NEAR(double(channel(got[y * OW + x], c)), expected, 2.0) << x << "," << y << " channel " << c;
            }
        }
    }
}

// Rebuilds the compose formula on the CPU from six small images and compares it with one blended
// draw.
TEST_F(ShaderLibraryGpuTest, ComposeDrawsOnceWithAlphaBlending) {
    // Six 2 x 2 images of known colours.
    std::array<std::vector<uint32_t>, 6> images;
    for (uint32_t i = 0; i < 6; i++) {
        images[i] = pattern(2, 2, 10 + i);
    }
    RenderDescriptorSetBase set;
    set.begin();
    const RenderSampler *sampler = library->samplerLibrary.linear.clampClamp.get();
    set.addImmutableSampler(0, &sampler);
    uint32_t indices[7];
    for (uint32_t b = 1; b <= 7; b++) {
        // Seven bindings for six images: the first image is bound at bindings 1 and 2, the others
        // follow at 3 to 7.
        indices[b - 1] = set.addTexture(b);
    }
    set.end();
    set.create(device);

    list->begin();
    std::array<std::unique_ptr<RenderTexture>, 6> textures;
    for (uint32_t i = 0; i < 6; i++) {
        textures[i] = filled(2, 2, RenderFormat::R8G8B8A8_UNORM, images[i].data());
        set.descriptorSet->setTexture(indices[i + 1], textures[i].get(), RenderTextureLayout::SHADER_READ);
    }
    set.descriptorSet->setTexture(indices[0], textures[0].get(), RenderTextureLayout::SHADER_READ);
    // A float target, because the sum can exceed 1 and an 8-bit target would cut it off.
    auto target = texture(2, 2, RenderFormat::R32G32B32A32_FLOAT, RenderTextureFlag::RENDER_TARGET);
    auto fb = framebuffer(target.get());
    toLayout(target.get(), RenderTextureLayout::COLOR_WRITE);
    list->setFramebuffer(fb.get());
    // Blending onto transparent black leaves colour times alpha, which is simple to predict. It
    // also reveals a second draw, which would add a further share of the colour.
    list->clearColor(0, {0.0f, 0.0f, 0.0f, 0.0f});
    drawFullScreen(library->compose, 2, 2, set.descriptorSet.get(), nullptr);
    submitAndWait();
    const std::vector<float> got = floats(readTexture(target.get(), 2, 2, RenderFormat::R32G32B32A32_FLOAT));
    for (uint32_t p = 0; p < 4; p++) {
        auto value = [&](int image, int c) { return channel(images[image][p], c) / 255.0; };
        const double alpha = value(0, 3);
        for (int c = 0; c < 3; c++) {
            // Image 0 is multiplied by the sum of images 1 and 2, then images 3 and 4 are added.
            // With 0.5 * (0.5 + 0.25) + 0.1 + 0.05 this gives 0.525.
            const double lit = value(0, c) * (value(1, c) + value(2, c)) + value(3, c) + value(4, c);
            // Image 5 is laid over the result by its own alpha: from 0.525 towards 1.0 with alpha
            // 0.2 gives 0.62.
            const double color = lit + (value(5, c) - lit) * value(5, 3);
            EXPECT_NEAR(got[p * 4 + c], color * alpha, 1e-3) << "pixel " << p << " channel " << c;
        }
        // Alpha is stored as it is and not multiplied by itself, so the alpha blend must differ
        // from the colour blend.
        EXPECT_NEAR(got[p * 4 + 3], alpha, 1e-3) << "pixel " << p;
    }
}

// The standard sample positions of four samples within a pixel.
constexpr float kFourSamples[4][2] = {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};

// Draws a triangle into a four-sample target, then resolves the same target twice, once with the
// library's shader and once with the resolve command. Both results are held against a coverage
// count done on the CPU, and against each other.
TEST_F(ShaderLibraryGpuTest, TextureResolveAveragesFourSamplesLikeTheHardwareResolve) {
    constexpr uint32_t N = 8;
    // A triangle over the upper-left half: samples with x + y < 8 are covered.
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addPushConstant({0, 0, 0, 16, RenderShaderStageFlag::PIXEL});
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device);
    auto vertexShader = rhi_test::makeShader(device, SolidTriangleVS, "VSMain");
    auto pixelShader = rhi_test::makeShader(device, SolidTrianglePS, "PSMain");
    // Eight bytes per vertex: two floats of position.
    const RenderInputSlot slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vertexShader.get();
    desc.pixelShader = pixelShader.get();
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    desc.renderTargetCount = 1;
    // Must equal the sample count of the texture it draws into.
    desc.multisampling.sampleCount = 4;
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = &element;
    desc.inputElementsCount = 1;
    auto triangle = device->createGraphicsPipeline(desc);
    // In Vulkan's clip space y points down, so these corners land on pixels (0, 0), (8, 0) and (0,
    // 8).
    const float vertices[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
    auto vertexBuffer = uploadBuffer(vertices, sizeof(vertices), RenderBufferFlag::VERTEX);
    const float color[4] = {1.0f, 0.6f, 0.2f, 1.0f};
    const float clear[4] = {0.0f, 0.0f, 0.4f, 1.0f};

    TextureSet set(device);
    list->begin();
    auto multisampled = texture(N, N, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 4);
    auto drawn = texture(N, N, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    auto resolved = texture(N, N, RenderFormat::R8G8B8A8_UNORM);
    auto multisampledFb = framebuffer(multisampled.get());
    auto drawnFb = framebuffer(drawn.get());
    toLayout(multisampled.get(), RenderTextureLayout::COLOR_WRITE);
    list->setFramebuffer(multisampledFb.get());
    // The background differs from the triangle in red, green and blue, so a wrong coverage count
    // changes all three.
    list->clearColor(0, {clear[0], clear[1], clear[2], clear[3]});
    list->setPipeline(triangle.get());
    list->setGraphicsPipelineLayout(layout.get());
    const RenderViewport viewport = {0.0f, 0.0f, float(N), float(N), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const RenderRect scissor = {0, 0, int32_t(N), int32_t(N)};
    list->setScissors(&scissor, 1);
    const RenderVertexBufferView vertexView = {{vertexBuffer.get(), 0}, sizeof(vertices)};
    list->setVertexBuffers(0, &vertexView, 1, &slot);
    list->setGraphicsPushConstants(0, color);
    list->drawInstanced(3, 1, 0, 0);

    // The shader reads the samples first; the texture becomes a resolve source only afterwards.
    // Neither step changes its contents, so both resolves see the same samples.
    toLayout(multisampled.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(0, multisampled.get(), RenderTextureLayout::SHADER_READ);
    toLayout(drawn.get(), RenderTextureLayout::COLOR_WRITE);
    list->setFramebuffer(drawnFb.get());
    const struct {
        float uvScroll[2], uvScale[2];
    } constants = {{0.0f, 0.0f}, {float(N), float(N)}};
    drawFullScreen(library->textureResolve, N, N, set.descriptorSet.get(), &constants);
    list->setFramebuffer(nullptr);

    toLayout(multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE);
    toLayout(resolved.get(), RenderTextureLayout::RESOLVE_DEST);
    // The destination comes first.
    list->resolveTexture(resolved.get(), multisampled.get());
    submitAndWait();

    const std::vector<uint32_t> byShader = words(readTexture(drawn.get(), N, N, RenderFormat::R8G8B8A8_UNORM));
    const std::vector<uint32_t> byHardware = words(readTexture(resolved.get(), N, N, RenderFormat::R8G8B8A8_UNORM));
    uint32_t partial = 0;
    for (uint32_t y = 0; y < N; y++) {
        for (uint32_t x = 0; x < N; x++) {
            int covered = 0;
            for (const auto &sample : kFourSamples) {
                // For a pixel with x + y = 7 the four samples sum to 7.5, 8.25, 7.75 and 8.5, so
                // two are covered. No sample lies on the edge itself, which keeps the result free
                // of rasteriser tie rules.
                covered += (x + sample[0]) + (y + sample[1]) < float(N);
            }
            partial += covered > 0 && covered < 4;
            for (int c = 0; c < 4; c++) {
                // A diagonal pixel with two covered samples expects red 255 * 2 / 4 = 127.5 and
                // blue 255 * (2 * 0.2 + 2 * 0.4) / 4 = 76.5.
                const double expected = 255.0 * (covered * color[c] + (4 - covered) * clear[c]) / 4.0;
                EXPECT_NEAR(double(channel(byShader[y * N + x], c)), expected, 1.0) << x << "," << y << " covered " << covered;
                EXPECT_NEAR(double(channel(byShader[y * N + x], c)), double(channel(byHardware[y * N + x], c)), 1.0) << x << "," << y;
            }
        }
    }
    // Without a partly covered pixel, copying any one sample would pass the test just as well as
    // averaging.
    EXPECT_GT(partial, 0u); // the diagonal mixes samples
}

// ---------------------------------------------------------------- render-target copies

// Parameters: the sample count, and whether colour targets are 16-bit (HDR).
class RenderTargetCopyTest : public ShaderLibraryGpuTest, public testing::WithParamInterface<std::tuple<uint32_t, bool>> {
protected:
    // Separate from the shared library because pipelines are tied to the colour format of their
    // target. It is built when the first HDR case asks for it.
    static std::unique_ptr<ShaderLibrary> hdrLibrary;

    // Hides the function of the same name in the base class, so it has to call that one itself, or
    // the shared library would outlive the suite.
    static void TearDownTestSuite() {
        hdrLibrary.reset();
        ShaderLibraryGpuTest::TearDownTestSuite();
    }

    // The library of the parameter's colour format.
    ShaderLibrary &libraryFor(bool hdr) {
        // The shared library is always built without HDR, so it serves these cases directly.
        if (!hdr) {
            return *library;
        }
        if (hdrLibrary == nullptr) {
            hdrLibrary = std::make_unique<ShaderLibrary>(true, false);
            hdrLibrary->setupCommonShaders(rhi_test::testDevice().renderInterface.get(), device);
            RenderMultisampling four;
            four.sampleCount = 4;
            hdrLibrary->setupMultisamplingShaders(rhi_test::testDevice().renderInterface.get(), device, four);
        }
        return *hdrLibrary;
    }

    static constexpr uint32_t N = 4;
    // Four quadrants of depth, each cleared to one value.
    static constexpr float kDepths[4] = {0.1f, 0.5f, 0.77f, 0.999f};

    // Gives each quarter of the depth texture its own value by clearing rectangles, which needs no
    // pipeline and sets every sample of a pixel alike. The colour target is there because
    // framebuffer() always attaches one; its contents do not matter.
    void clearQuadrants(RenderTexture *depth, RenderTexture *color) {
        auto fb = framebuffer(color, depth);
        toLayout(color, RenderTextureLayout::COLOR_WRITE);
        toLayout(depth, RenderTextureLayout::DEPTH_WRITE);
        list->setFramebuffer(fb.get());
        for (int q = 0; q < 4; q++) {
            // q counts left to right, then top to bottom: q = 1 starts at (2, 0) and q = 2 at (0,
            // 2). quadrant() has to use the same numbering.
            const int32_t x = (q % 2) * N / 2, y = (q / 2) * N / 2;
            const RenderRect rect = {x, y, x + int32_t(N / 2), y + int32_t(N / 2)};
            list->clearDepthStencil(true, false, kDepths[q], 0, &rect, 1);
        }
        list->setFramebuffer(nullptr);
        // The commands are only recorded at this point, so the framebuffer must live on until they
        // have run.
        framebuffers.push_back(std::move(fb));
    }

    // Pixel (3, 1) is in quadrant 1 and pixel (0, 2) in quadrant 2.
    static int quadrant(uint32_t x, uint32_t y) { return (y >= N / 2 ? 2 : 0) + (x >= N / 2 ? 1 : 0); }

    // The colour that carries depth d: the depth word read as RGBA5551.
    static uint32_t carriedColor(double d) {
        // Goes through the reference encoder and decoder of the test support code, so the expected
        // colour does not come from the shader under test.
        const test_support::Rgba8 c = test_support::framebuffer::decodeColor(0, 2, test_support::framebuffer::encodeDepth(d));
        return rhi_test::rgba(c.r, c.g, c.b, c.a);
    }

    // Holds the framebuffers of a test until the fixture is destroyed, well after the list has
    // been submitted.
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
};

std::unique_ptr<ShaderLibrary> RenderTargetCopyTest::hdrLibrary;

// The colour image as RGBA8 words: 16-bit channels keep their high byte (the
// carried colours are whole bytes stretched to 16 bits).
std::vector<uint32_t> colorWords(const std::vector<uint8_t> &bytes, bool hdr) {
    if (!hdr) {
        return words(bytes);
    }
    // Eight bytes per pixel. The words start at zero, since the channels are merged in with OR.
    std::vector<uint32_t> out(bytes.size() / 8);
    for (size_t i = 0; i < out.size(); i++) {
        uint16_t channels[4];
        memcpy(channels, bytes.data() + i * 8, 8);
        for (int c = 0; c < 4; c++) {
            // Stretching a byte to 16 bits multiplies it by 257, which repeats the byte: 0xAB
            // becomes 0xABAB. The division undoes this exactly, and a remainder means the shader
            // wrote something between two byte values.
            EXPECT_EQ(channels[c] % 257, 0) << "a byte stretched to 16 bits";
            out[i] |= uint32_t(channels[c] / 257) << (8 * c);
        }
    }
    return out;
}

// Carries depth into colour and back into depth within one command list. Each pass reads what the
// pass before it wrote, so the layout changes between them also fix the order of execution.
TEST_P(RenderTargetCopyTest, DepthRoundTripsThroughColour) {
    const auto [samples, hdr] = GetParam();
    const bool multisampled = samples > 1;
    const ShaderLibrary &lib = libraryFor(hdr);
    // The multisampled variants read individual samples, so source, target and pipeline must agree
    // on the sample count.
    const ShaderRecord &toColor = multisampled ? lib.rtCopyDepthToColorMS : lib.rtCopyDepthToColor;
    const ShaderRecord &toDepth = multisampled ? lib.rtCopyColorToDepthMS : lib.rtCopyColorToDepth;
    const RenderFormat colorFormat = Prism::colorBufferFormat(hdr);
    const RenderFormat depthFormat = Prism::depthBufferFormat();
    // One set per pass. They are recorded into the same list, and rewriting a set before the list
    // has run would change what an earlier draw reads.
    TextureSet depthInput(device);
    TextureSet colorInput(device);
    TextureSet depthAgainInput(device);
    const uint32_t usesHDR = hdr ? 1 : 0;

    list->begin();
    auto depth = texture(N, N, depthFormat, RenderTextureFlag::DEPTH_TARGET, samples);
    // Only completes the framebuffer for the clears and is not read afterwards.
    auto scratch = texture(N, N, colorFormat, RenderTextureFlag::RENDER_TARGET, samples);
    clearQuadrants(depth.get(), scratch.get());

    // Depth to colour.
    auto color = texture(N, N, colorFormat, RenderTextureFlag::RENDER_TARGET, samples);
    // The same layout has to be named here and in the descriptor below.
    toLayout(depth.get(), RenderTextureLayout::DEPTH_READ);
    depthInput.descriptorSet->setTexture(0, depth.get(), RenderTextureLayout::DEPTH_READ);
    toLayout(color.get(), RenderTextureLayout::COLOR_WRITE);
    framebuffers.push_back(framebuffer(color.get()));
    list->setFramebuffer(framebuffers.back().get());
    // Writes each depth value as a colour. The flag tells the shader whether the colour target has
    // 16-bit channels.
    drawFullScreen(toColor, N, N, depthInput.descriptorSet.get(), &usesHDR);
    list->setFramebuffer(nullptr);

    // Colour back to depth, beside a colour copy.
    auto depthAgain = texture(N, N, depthFormat, RenderTextureFlag::DEPTH_TARGET, samples);
    auto colorCopy = texture(N, N, colorFormat, RenderTextureFlag::RENDER_TARGET, samples);
    toLayout(color.get(), RenderTextureLayout::SHADER_READ);
    colorInput.descriptorSet->setTexture(0, color.get(), RenderTextureLayout::SHADER_READ);
    toLayout(colorCopy.get(), RenderTextureLayout::COLOR_WRITE);
    toLayout(depthAgain.get(), RenderTextureLayout::DEPTH_WRITE);
    framebuffers.push_back(framebuffer(colorCopy.get(), depthAgain.get()));
    list->setFramebuffer(framebuffers.back().get());
    // This draw has two outputs, depth and colour, so the framebuffer needs both attachments.
    drawFullScreen(toDepth, N, N, colorInput.descriptorSet.get(), &usesHDR);
    list->setFramebuffer(nullptr);

    // Single-sample depth is read back as it is; multisampled depth is carried
    // into colour once more and resolved (every sample of a pixel is equal).
    std::vector<float> depthBack;
    std::vector<uint32_t> colorBack;
    std::vector<uint32_t> colorAgainBack;
    if (!multisampled) {
        submitAndWait();
        // Reads the texels as floats, which relies on a depth format of 32 bits.
        depthBack = floats(readTexture(depthAgain.get(), N, N, depthFormat));
        colorBack = colorWords(readTexture(color.get(), N, N, colorFormat), hdr);
    } else {
        auto colorAgain = texture(N, N, colorFormat, RenderTextureFlag::RENDER_TARGET, samples);
        toLayout(depthAgain.get(), RenderTextureLayout::DEPTH_READ);
        depthAgainInput.descriptorSet->setTexture(0, depthAgain.get(), RenderTextureLayout::DEPTH_READ);
        toLayout(colorAgain.get(), RenderTextureLayout::COLOR_WRITE);
        framebuffers.push_back(framebuffer(colorAgain.get()));
        list->setFramebuffer(framebuffers.back().get());
        // Uses the first pass again, so a depth texture that is not read directly still yields
        // something comparable.
        drawFullScreen(toColor, N, N, depthAgainInput.descriptorSet.get(), &usesHDR);
        list->setFramebuffer(nullptr);
        auto resolvedColor = texture(N, N, colorFormat);
        auto resolvedAgain = texture(N, N, colorFormat);
        toLayout(color.get(), RenderTextureLayout::RESOLVE_SOURCE);
        toLayout(colorAgain.get(), RenderTextureLayout::RESOLVE_SOURCE);
        toLayout(resolvedColor.get(), RenderTextureLayout::RESOLVE_DEST);
        toLayout(resolvedAgain.get(), RenderTextureLayout::RESOLVE_DEST);
        // Averaging four equal samples returns the same value, so the resolve does not disturb the
        // exact comparisons below.
        list->resolveTexture(resolvedColor.get(), color.get());
        list->resolveTexture(resolvedAgain.get(), colorAgain.get());
        submitAndWait();
        colorBack = colorWords(readTexture(resolvedColor.get(), N, N, colorFormat), hdr);
        colorAgainBack = colorWords(readTexture(resolvedAgain.get(), N, N, colorFormat), hdr);
    }

    for (uint32_t y = 0; y < N; y++) {
        for (uint32_t x = 0; x < N; x++) {
            const double d = kDepths[quadrant(x, y)];
            // The round trip cannot keep the full float: the depth is reduced to this word on its
            // way through the colour.
            const uint32_t word = test_support::framebuffer::encodeDepth(d);
            // Depth within the precision of a colour: the console's depth word.
            const double expectedDepth = test_support::framebuffer::decodeDepth(word);
            // The intermediate colour is checked as well, so two errors that cancel each other in
            // the round trip are still found.
            EXPECT_EQ(colorBack[y * N + x], carriedColor(d)) << x << "," << y;
            if (!multisampled) {
                // The expectation is the decoded word, not the original depth, as the colour pass
                // has already dropped the finer bits.
                EXPECT_FLOAT_EQ(depthBack[y * N + x], float(expectedDepth)) << x << "," << y;
            } else {
                // Encoding an already decoded depth again must give a stable colour, so the third
                // pass has to reproduce the first one's result for that value.
                EXPECT_EQ(colorAgainBack[y * N + x], carriedColor(expectedDepth)) << x << "," << y;
            }
        }
    }
}

// Four combinations: one or four samples, each with 8-bit and with 16-bit colour.
INSTANTIATE_TEST_SUITE_P(SamplesAndFormats, RenderTargetCopyTest, testing::Combine(testing::Values(1u, 4u), testing::Bool()));

} // namespace
