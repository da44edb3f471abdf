// One real run of the raster shader cache on lavapipe with validation: set-up
// builds the ubershader's eight pipelines and its dither pipelines, and a
// submitted description is compiled by the cache's own step into a pipeline.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "prism_raster_shader_cache.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"

namespace {

using Prism::RasterShader;
using Prism::RasterShaderCache;
using Prism::ShaderDescription;

VkPipeline handleOf(const rhi::RenderPipeline *pipeline) {
    return pipeline != nullptr ? static_cast<const rhi::VulkanGraphicsPipeline *>(pipeline)->vk : VK_NULL_HANDLE;
}

class RasterShaderCacheGpuTest : public rhi_test::GpuTest {};

TEST_F(RasterShaderCacheGpuTest, SetUpBuildsTheUbershaderAndASubmissionCompilesToAPipeline) {
    Prism::ShaderLibrary library(false, false);
    library.setupCommonShaders(rhi_test::testDevice().renderInterface.get(), device);

    // The cache's own step, observed: the test learns when it has run.
    std::mutex mutex;
    std::condition_variable changed;
    int compiled = 0;
    RasterShaderCache cache(2, 3, [&](RasterShaderCache &owner, const ShaderDescription &description) {
        std::unique_ptr<RasterShader> shader = owner.compileShader(description);
        std::lock_guard<std::mutex> lock(mutex);
        compiled++;
        changed.notify_all();
        return shader;
    });
    const rhi::RenderMultisampling multisampling =
        RasterShader::generateMultisamplingPattern(1, device->getCapabilities().sampleLocations);
    cache.setup(device, rhi::RenderShaderFormat::SPIRV, library, multisampling);

    Prism::RasterShaderUber *uber = cache.getGPUShaderUber();
    ASSERT_NE(uber, nullptr);
    uber->waitForPipelineCreation();
    // The dither pipelines pair the dynamic vertex program with pixel
    // programs that declare every interpolant it writes: set-up leaves no
    // validation message, performance notes included.
    const std::string setUpMessages = rhi_test::takeValidationMessages();
    EXPECT_TRUE(setUpMessages.empty()) << setUpMessages;
    for (int index = 0; index < 8; index++) {
        EXPECT_NE(handleOf(uber->getPipeline(index & 1, index & 2, index & 4)), VK_NULL_HANDLE) << "pipeline " << index;
    }
    EXPECT_NE(handleOf(uber->postBlendDitherNoiseAddPipeline.get()), VK_NULL_HANDLE);
    EXPECT_NE(handleOf(uber->postBlendDitherNoiseSubPipeline.get()), VK_NULL_HANDLE);
    EXPECT_NE(handleOf(uber->postBlendDitherNoiseSubNegativePipeline.get()), VK_NULL_HANDLE);

    // One cycle, both cycles' colour and alpha (0 − 0) × 0 + shade, depth
    // test and update, smooth.
    ShaderDescription description;
    description.ccL = 0xFFFE793Cu;
    description.ccH = 0x00FFFFFFu;
    description.omL = (1u << 4) | (1u << 5);
    description.omH = 0;
    description.flags = 1u << 3;
    EXPECT_EQ(cache.getGPUShader(description), nullptr);
    cache.submit(description);
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return compiled == 1; });
    }
    cache.waitForAll();
    RasterShader *shader = cache.getGPUShader(description);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->shaderDescription, description);
    EXPECT_EQ(shader->device, device);
    EXPECT_NE(handleOf(shader->pipeline.get()), VK_NULL_HANDLE);
    EXPECT_EQ(cache.shaderCount(), 1u);
}

} // namespace
