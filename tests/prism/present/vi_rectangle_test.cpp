// The video-interface picture's place in the window, and the values pushed
// with its draw: tables of the rectangle rule's cases.
#include <gtest/gtest.h>

#include "prism/prism_vi.hpp"
#include "prism/prism_vi_renderer.hpp"

namespace {

using Prism::VI;
using Prism::VIRenderer;

// A swap chain that only has a size.
class SizedSwapChain final : public rhi::RenderSwapChain {
public:
    // The tests read the size back through getWidth and getHeight. The other overrides are there
    // because the interface needs them, and they do no work: present and acquireTexture report
    // failure and getTexture returns null, so this object can't be used to draw.
    SizedSwapChain(std::uint32_t w, std::uint32_t h) : w_(w), h_(h) {}
    bool present(std::uint32_t, rhi::RenderCommandSemaphore**, std::uint32_t) override { return false; }
    void wait() override {}
    bool resize() override { return false; }
    bool needsResize() const override { return false; }
    void setVsyncEnabled(bool) override {}
    bool isVsyncEnabled() const override { return false; }
    std::uint32_t getWidth() const override { return w_; }
    std::uint32_t getHeight() const override { return h_; }
    rhi::RenderTexture* getTexture(std::uint32_t) override { return nullptr; }
    std::uint32_t getTextureCount() const override { return 0; }
    bool acquireTexture(rhi::RenderCommandSemaphore*, std::uint32_t*) override { return false; }
    SDL_Window* getWindow() const override { return nullptr; }
    bool isEmpty() const override { return false; }
    std::uint32_t getRefreshRate() const override { return 0; }

private:
    std::uint32_t w_;
    std::uint32_t h_;
};

// A visible 16-bit VI of 320 × 240 (its framebuffer size); vStart moves the
// last line.
VI screen(std::uint32_t vStart = 0x002501FF) {
    VI vi;
    vi.status = 0x3202;
    // One 320-pixel line of 16-bit pixels, 640 bytes (0x280), past 0x100000.
    vi.origin = 0x100280;
    vi.width = 320;
    vi.vSync = 625;
    // The end minus the start is 0x2EC - 0x6C = 640, and xScale 0x200 is one half in 1/1024 units,
    // which gives 320 pixels.
    vi.hStart = 0x006C02EC;
    // Counted in half-lines: the default spans 0x1FF - 0x25 = 474, so 237 lines, which the VI's
    // rule rounds up to 240.
    vi.vStart = vStart;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

struct Expected {
    float x, y, width, height;
    // The scissor is held as edges, while the viewport above is an origin and a size. A viewport
    // at x 240 with width 1440 therefore pairs with left 240 and right 1680.
    std::int32_t left, top, right, bottom;
};

void expectRectangles(const rhi::RenderViewport& viewport, const rhi::RenderRect& scissor, const Expected& e) {
    // The viewport is the result of float scaling, so it gets a small tolerance; the scissor is in
    // whole pixels and must match exactly.
    EXPECT_NEAR(viewport.x, e.x, 1e-3f);
    EXPECT_NEAR(viewport.y, e.y, 1e-3f);
    EXPECT_NEAR(viewport.width, e.width, 1e-3f);
    EXPECT_NEAR(viewport.height, e.height, 1e-3f);
    EXPECT_EQ(viewport.minDepth, 0.0f);
    EXPECT_EQ(viewport.maxDepth, 1.0f);
    EXPECT_EQ(scissor.left, e.left);
    EXPECT_EQ(scissor.top, e.top);
    EXPECT_EQ(scissor.right, e.right);
    EXPECT_EQ(scissor.bottom, e.bottom);
}

TEST(VIRectangles, FitIntoTheWindow) {
    struct Case {
        const char* name;
        std::uint32_t windowW, windowH;
        float scaleX, scaleY;
        std::uint32_t downsample;
        Expected expected;
    };
    // The picture is 320 × 240 times the scale, enlarged by the smaller of the two window ratios
    // and centred. In the first case 640 × 480 in 1920 × 1080 has ratios 3 and 2.25; 2.25 gives
    // 1440 × 1080, and half of the 480 spare columns puts the left edge at 240. With scaleX 2.5
    // the picture is 800 wide, so the same 2.25 gives 1800.
    const Case cases[] = {
        {"pillar-boxed in 16:9", 1920, 1080, 2, 2, 1, {240, 0, 1440, 1080, 240, 0, 1680, 1080}},
        {"letter-boxed in 5:4", 1280, 1024, 2, 2, 1, {0, 32, 1280, 960, 0, 32, 1280, 992}},
        {"equal aspect fills the window", 1440, 1080, 2, 2, 1, {0, 0, 1440, 1080, 0, 0, 1440, 1080}},
        {"non-uniform scale widens the picture", 1920, 1080, 2.5f, 2, 1, {60, 0, 1800, 1080, 60, 0, 1860, 1080}},
        {"uniform scale and downsample cancel out", 1920, 1080, 4, 4, 2, {240, 0, 1440, 1080, 240, 0, 1680, 1080}},
        {"scale 1", 1920, 1080, 1, 1, 1, {240, 0, 1440, 1080, 240, 0, 1680, 1080}},
    };
    const VI vi = screen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SizedSwapChain swapChain(c.windowW, c.windowH);
        rhi::RenderViewport viewport;
        rhi::RenderRect scissor;
        VIRenderer::getViewportAndScissor(&swapChain, vi, hlslpp::float2(c.scaleX, c.scaleY), c.downsample, false,
                                          viewport, scissor);
        expectRectangles(viewport, scissor, c.expected);
    }
}

// Without black borders the picture is the framebuffer's size. The VI's rule
// rounds heights to a multiple of four, so the 237-line picture is fitted by
// the rule itself; a 236-line VI goes through getViewportAndScissor.
TEST(VIRectangles, BlackBordersRemoved) {
    {
        rhi::RenderViewport viewport;
        rhi::RenderRect scissor;
        VIRenderer::fitPicture(320, 237, 1366, 768, hlslpp::float2(3, 3), 1, viewport, scissor);
        // The picture is 960 × 711 after scaling by 3. Height limits the fit, because 768 / 711 is
        // smaller than 1366 / 960.
        const float s = 768.0f / 711.0f;
        // Half the picture's width, 480, is scaled and taken from the window's centre, 683.
        const float left = -480.0f * s + 683.0f;
        EXPECT_NEAR(viewport.x, 164.52f, 0.01f);
        // The scissor edges are rounded to the nearest pixel: 164.52 becomes 165 and the right
        // edge, 1201.48, becomes 1201.
        expectRectangles(viewport, scissor, {left, 0, 960.0f * s, 768, 165, 0, 1201, 768});
    }
    // Eight half-lines fewer leave 466, or 233 lines, which round up to 236.
    const VI vi = screen(0x002501FF - 8);  // 236 lines
    // Stops the test here if the size differs, since the 708 below is 236 × 3.
    ASSERT_EQ(vi.fbSize(), (VI::Size{320, 236}));
    SizedSwapChain swapChain(1366, 768);
    rhi::RenderViewport viewport;
    rhi::RenderRect scissor;
    VIRenderer::getViewportAndScissor(&swapChain, vi, hlslpp::float2(3, 3), 1, true, viewport, scissor);
    const float s = 768.0f / 708.0f;
    const float left = -480.0f * s + 683.0f;
    expectRectangles(viewport, scissor,
                     {left, 0, 960.0f * s, 768, std::int32_t(std::lround(left)), 0,
                      std::int32_t(std::lround(480.0f * s + 683.0f)), 768});
    // With borders the nominal 320 × 240 picture is used whatever the VI says.
    VIRenderer::getViewportAndScissor(&swapChain, vi, hlslpp::float2(3, 3), 1, false, viewport, scissor);
    // 240 lines times 3 is 720, so the fit is 768 / 720 and the width 960 × 768 / 720 = 1024.
    EXPECT_NEAR(viewport.height, 768.0f, 1e-3f);
    EXPECT_NEAR(viewport.width, 1024.0f, 1e-3f);
}

TEST(VIPushConstants, FromTheFramebufferSizeAndGamma) {
    VI vi = screen(0x002501FF - 8);
    VIRenderer::RenderParams p;
    p.vi = &vi;
    // The two scales differ so that a swap of the axes would show in the results.
    p.resolutionScale = hlslpp::float2(3, 2);
    p.downsampleMultiplier = 2;
    p.textureWidth = 512;
    p.textureHeight = 256;
    p.removeBlackBorders = false;  // the video resolution still follows fbSize
    Prism::VideoInterfaceCB cb = VIRenderer::pushConstants(p);
    // Size times scale over the downsample multiplier: 480 across and 236 down.
    EXPECT_EQ(cb.videoResolution[0], 320.0f * 3.0f / 2.0f);
    EXPECT_EQ(cb.videoResolution[1], 236.0f * 2.0f / 2.0f);
    EXPECT_EQ(cb.textureResolution[0], 512.0f);
    EXPECT_EQ(cb.textureResolution[1], 256.0f);
    EXPECT_EQ(cb.gamma, 1.0f);
    // Sets the status bit that selects gamma correction; it is clear in 0x3202, hence the 1.0
    // above. The parameters hold a pointer to this VI, so they need no update before the second
    // call.
    vi.status |= 0x8;
    cb = VIRenderer::pushConstants(p);
    // This is 1 / 2.2 in single precision.
    EXPECT_FLOAT_EQ(cb.gamma, 0.45454544f);
}

}  // namespace
