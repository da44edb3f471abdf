// Installing a GPU side on a State and the multisampling update through it,
// without a device: the sample count the GPU side reports becomes the raster
// shaders' sample-count field, a count they cannot encode keeps the old one,
// and a State without a GPU side keeps its value.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "prism/prism_state.hpp"
#include "support/guest_memory.hpp"

namespace {

class CountingGPU : public Prism::StateGPU {
public:
    std::uint32_t updateMultisampling() override {
        calls++;
        return sampleCount;
    }
    std::uint32_t sampleCount = 1;
    int calls = 0;
};

class NoImages : public Prism::FramebufferChangeFactory {
public:
    std::unique_ptr<Prism::FramebufferChangeImages> create(Prism::FramebufferChange::Type, std::uint32_t,
                                                           std::uint32_t, bool) override {
        return nullptr;
    }
};

TEST(StateGPUInstall, MultisamplingUpdateTakesTheGPUSidesSampleCount) {
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state(memory.rdram(), &mi, [] {});
    state.updateRenderFlagSampleCount(4);
    state.updateMultisampling();
    EXPECT_EQ(state.renderFlagSampleCount, 2u) << "headless: no count, the value stays";

    CountingGPU gpu;
    NoImages images;
    state.useGPU(&gpu, &images, true);
    EXPECT_EQ(state.gpu, &gpu);
    EXPECT_EQ(state.framebufferChangeFactory, &images);
    EXPECT_TRUE(state.framebufferUsesHDR);
    struct Case {
        std::uint32_t samples;
        std::uint32_t flag;
    };
    const std::vector<Case> cases = {{1, 0}, {8, 3}, {16, 3}, {2, 1}, {0, 1}, {4, 2}};
    for (const Case& c : cases) {
        gpu.sampleCount = c.samples;
        state.updateMultisampling();
        EXPECT_EQ(state.renderFlagSampleCount, c.flag) << c.samples << " samples";
    }
    EXPECT_EQ(gpu.calls, int(cases.size()));

    state.useGPU(nullptr, nullptr, false);
    EXPECT_NE(state.gpu, &gpu);
    EXPECT_NE(state.framebufferChangeFactory, &images);
    EXPECT_FALSE(state.framebufferUsesHDR);
    state.updateMultisampling();
    EXPECT_EQ(gpu.calls, int(cases.size()));
    EXPECT_EQ(state.renderFlagSampleCount, 2u);
}

}  // namespace
