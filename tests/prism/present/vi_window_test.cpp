// The video-interface draw in an SDL window on the virtual display (lavapipe,
// validation on): a known 320 × 240 picture presented with each filter and
// compared with the screen through the mapping this test computes: bars
// black, nearest exact, linear within 1 of a bilinear reference, and the VI's
// gamma bit raising each channel to 1/2.2.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "prism/prism_vi.hpp"
#include "prism/prism_vi_renderer.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"
#include "rhi_window_test.hpp"
#include "support/virtual_display.hpp"

using namespace rhi;

namespace {

// A window and shader library shared by the suite, plus a source texture and renderer made anew
// for each test, feed one path. SetUp brings the swap chain to the expected size and uploads the
// pattern, present() draws it and captures the screen, and compare() recomputes the picture
// position of each window pixel and asks a test's function for the colour there. Expected colours
// come from pattern() itself, not from the texture, so upload, sampling and placement are checked
// together. The last test ignores the pixels and looks at which descriptor set and sampler the
// renderer keeps between draws.
constexpr int ScreenW = 800;
constexpr int ScreenH = 600;
// The window is wider than the picture: at 2× the picture is 640 wide,
// centred with 80 columns of bars on each side.
constexpr int WindowW = 800;
// Twice PictureH, so the vertical scale agrees with the horizontal one that leaves the side bars.
constexpr int WindowH = 480;
constexpr int PictureW = 320;
constexpr int PictureH = 240;
constexpr int BarW = 80;

struct Rgb {
    int r, g, b;
};

// Masking wraps the products to a byte, so neighbouring pixels differ clearly and a shift by one
// column or row shows up. Pixel (10, 20) gives red 590 & 255 = 78, green 710 & 255 = 198 and blue
// 30 * 5 = 150.
Rgb pattern(int x, int y) { return {(x * 37 + y * 11) & 255, (x * 13 + y * 29) & 255, ((x ^ y) * 5) & 255}; }

Prism::VI screen() {
    Prism::VI vi;
    vi.status = 0x3202;
    vi.origin = 0x100280;
    vi.width = 320;
    vi.vSync = 625;
    // The two halves are columns 0x6C = 108 and 0x2EC = 748, a span of 640. With xScale 0x200, one
    // half in 10-bit fixed point, that reads 320 source pixels, which is PictureW.
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

class VIWindowTest : public rhi_test::WindowTest {
protected:
    static void SetUpTestSuite() {
        openWindow(ScreenW, ScreenH, "vi", WindowW, WindowH);
        // The library can only be built on a device, so it is skipped when opening the window gave
        // none.
        if (device != nullptr) {
            library = new Prism::ShaderLibrary(false, false);
            library->setupCommonShaders(renderInterface, device);
        }
    }

    static void TearDownTestSuite() {
        // The library was set up on the device, so it goes before the window is closed. Deleting
        // null is harmless if it was never made.
        delete library;
        library = nullptr;
        closeWindow();
    }

    void SetUp() override {
        WindowTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone; without this check
        // the swap chain would be used after a failed start.
        if (HasFatalFailure()) {
            return;
        }
        // The new window size may arrive late, so events are pumped and the resize retried, with
        // at most 100 pauses of 10 ms, about a second.
        for (int tries = 0; tries < 100 && swapChain->needsResize(); tries++) {
            SDL_PumpEvents();
            if (swapChain->resize()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // compare() walks WindowW by WindowH pixels, so another size would make its mapping
        // meaningless.
        ASSERT_EQ(swapChain->getWidth(), std::uint32_t(WindowW));
        ASSERT_EQ(swapChain->getHeight(), std::uint32_t(WindowH));
        makeSource();
    }

    void TearDown() override {
        // The GPU must have finished with the renderer's objects and the texture before they are
        // released, and both go before the base class tears down.
        waitIdle();
        viRenderer.reset();
        source.reset();
        WindowTest::TearDown();
    }

    void makeSource() {
        std::vector<std::uint32_t> texels(PictureW * PictureH);
        for (int y = 0; y < PictureH; y++) {
            for (int x = 0; x < PictureW; x++) {
                const Rgb c = pattern(x, y);
                // Red sits in the lowest byte, which on a little-endian host gives the R, G, B, A
                // byte order of the format. Pixel (1, 0) is (37, 13, 5) and becomes 0xFF050D25.
                texels[y * PictureW + x] = std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 |
                                           0xFF000000u;
            }
        }
        auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(texels.size() * 4));
        void* mapped = upload->map(0, nullptr);
        ASSERT_NE(mapped, nullptr);
        memcpy(mapped, texels.data(), texels.size() * 4);
        upload->unmap(0, nullptr);
        source = device->createTexture(RenderTextureDesc::Texture2D(PictureW, PictureH, 1, RenderFormat::R8G8B8A8_UNORM));
        list->begin();
        RenderTextureBarrier toDest = {source.get(), RenderTextureLayout::COPY_DEST};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        // The rows in the buffer are tightly packed, so the row width passed last is PictureW.
        list->copyTextureRegion(RenderTextureCopyLocation::Subresource(source.get()),
                                RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                           PictureW, PictureH, 1, PictureW));
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // The upload buffer is freed on return and the list is recorded again by present(), so the
        // copy has to be complete here.
        queue->waitForCommandFence(fence.get());
    }

    // Acquires an image, clears it black, draws the picture the way the
    // present thread does, presents it and returns the screen as RGB.
    std::vector<std::uint8_t> present(Prism::UserConfiguration::Filtering filtering, const Prism::VI& vi) {
        // The first semaphore holds the draw back until the image is acquired, the second holds
        // the presentation back until the draw is done.
        auto acquired = device->createCommandSemaphore();
        auto rendered = device->createCommandSemaphore();
        SwapChainFrame frame;
        if (!beginSwapChainFrame(acquired.get(), RenderColor{0.0f, 0.0f, 0.0f, 1.0f}, frame)) {
            ADD_FAILURE() << "acquire failed";
            // compare() rejects the empty result by its size.
            return {};
        }
        // makeSource() leaves the texture as a copy destination; the shader needs it readable.
        RenderTextureBarrier toRead = {source.get(), RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        Prism::VIRenderer::RenderParams p;
        p.device = device;
        p.commandList = list.get();
        p.texture = source.get();
        p.swapChain = swapChain.get();
        p.shaderLibrary = library;
        p.textureFormat = RenderFormat::R8G8B8A8_UNORM;
        // This scale, the multiplier of 1 and the unremoved borders must agree with the arguments
        // compare() gives getViewportAndScissor(), or the expected rectangle moves away from the
        // drawn one.
        p.resolutionScale = hlslpp::float2(1.0f, 1.0f);
        p.downsampleMultiplier = 1;
        p.textureWidth = PictureW;
        p.textureHeight = PictureH;
        p.filtering = filtering;
        p.vi = &vi;
        p.removeBlackBorders = false;
        viRenderer->render(p);
        RenderTextureBarrier toPresent = {frame.texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->end();
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered.get()};
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        EXPECT_TRUE(swapChain->present(frame.index, signals, 1));
        queue->waitForCommandFence(fence.get());
        // The fence covers the submitted list, not the presentation after it. The queue is drained
        // as well before the screen is captured and the local semaphores are destroyed.
        vkQueueWaitIdle(static_cast<VulkanCommandQueue*>(queue.get())->queue->vk);
        return test_support::VirtualDisplay::shared(ScreenW, ScreenH).capture_rgb();
    }

    static Rgb at(const std::vector<std::uint8_t>& screen, int x, int y) {
        // Rows are ScreenW pixels of three bytes, so (1, 2) starts at byte (2 * 800 + 1) * 3 =
        // 4803. Window coordinates are used unchanged, which relies on the window sitting at the
        // screen's top left corner.
        const std::size_t i = (std::size_t(y) * ScreenW + x) * 3;
        return {screen[i], screen[i + 1], screen[i + 2]};
    }

    // Every window pixel against the expected colour of the picture at the
    // column and row the rectangle rule gives it; bars must be black.
    template <class Expected>
    void compare(const std::vector<std::uint8_t>& screen, int tolerance, Expected expected) {
        ASSERT_EQ(screen.size(), std::size_t(ScreenW) * ScreenH * 3);
        rhi::RenderViewport viewport;
        rhi::RenderRect scissor;
        // The rectangle comes from screen_ even when a test presented a changed copy, so such a
        // copy may differ only in fields that do not move the picture.
        Prism::VIRenderer::getViewportAndScissor(swapChain.get(), screen_, hlslpp::float2(1, 1), 1, false, viewport,
                                                 scissor);
        ASSERT_EQ(scissor.left, BarW);
        ASSERT_EQ(scissor.right, WindowW - BarW);
        int mismatches = 0;
        for (int y = 0; y < WindowH; y++) {
            for (int x = 0; x < WindowW; x++) {
                const Rgb got = at(screen, x, y);
                Rgb want = {0, 0, 0};
                if (x >= scissor.left && x < scissor.right && y >= scissor.top && y < scissor.bottom) {
                    // Position of the pixel centre in picture pixels.
                    const double px = (x + 0.5 - viewport.x) / viewport.width * PictureW;
                    // With a viewport 480 high starting at 0, rows 2 and 3 give 1.25 and 1.75:
                    // both fall inside picture row 1, clear of its edges.
                    const double py = (y + 0.5 - viewport.y) / viewport.height * PictureH;
                    want = expected(px, py);
                }
                if (std::abs(got.r - want.r) > tolerance || std::abs(got.g - want.g) > tolerance ||
                    std::abs(got.b - want.b) > tolerance) {
                    // Only the first five mismatches are printed, while the count goes on for the
                    // check at the end.
                    if (mismatches++ < 5) {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got.r << " " << got.g << " "
                                      << got.b << ", expected " << want.r << " " << want.g << " " << want.b;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }

    static Prism::ShaderLibrary* library;
    std::unique_ptr<RenderTexture> source;
    std::unique_ptr<Prism::VIRenderer> viRenderer = std::make_unique<Prism::VIRenderer>();
    const Prism::VI screen_ = screen();
};

Prism::ShaderLibrary* VIWindowTest::library = nullptr;

Rgb nearest(double px, double py) {
    // The upper clamp keeps a position on the far edge inside the picture; 1.75 selects column 1.
    return pattern(std::min(int(std::floor(px)), PictureW - 1), std::min(int(std::floor(py)), PictureH - 1));
}

TEST_F(VIWindowTest, NearestEqualsThePicturePixelForPixel) {
    const auto shot = present(Prism::UserConfiguration::Filtering::Nearest, screen_);
    compare(shot, 0, nearest);
}

TEST_F(VIWindowTest, LinearEqualsABilinearReference) {
    const auto shot = present(Prism::UserConfiguration::Filtering::Linear, screen_);
    compare(shot, 1, [](double px, double py) {
        // Sample positions are kept half a texel inside the picture.
        const double sx = std::clamp(px, 0.5, PictureW - 0.5) - 0.5;
        // Taking off the half turns positions into texel indices, whole at texel centres. A
        // position of 1.75 becomes 1.25, which is three quarters of texel 1 and one quarter of
        // texel 2.
        const double sy = std::clamp(py, 0.5, PictureH - 0.5) - 0.5;
        const int x0 = int(std::floor(sx));
        const int y0 = int(std::floor(sy));
        // At the last column sx is 319 and fx is 0, so the clamped neighbour carries no weight.
        const int x1 = std::min(x0 + 1, PictureW - 1);
        const int y1 = std::min(y0 + 1, PictureH - 1);
        const double fx = sx - x0;
        const double fy = sy - y0;
        // The member pointer lets one function blend any channel; rounding happens once, after
        // both directions are mixed.
        auto mix = [&](int Rgb::*channel) {
            const double top = (pattern(x0, y0).*channel) * (1 - fx) + (pattern(x1, y0).*channel) * fx;
            const double bottom = (pattern(x0, y1).*channel) * (1 - fx) + (pattern(x1, y1).*channel) * fx;
            return int(std::lround(top * (1 - fy) + bottom * fy));
        };
        return Rgb{mix(&Rgb::r), mix(&Rgb::g), mix(&Rgb::b)};
    });
}

TEST_F(VIWindowTest, GammaBitRaisesEachChannel) {
    Prism::VI vi = screen_;
    vi.status |= 0x8;
    const auto shot = present(Prism::UserConfiguration::Filtering::Nearest, vi);
    compare(shot, 1, [](double px, double py) {
        const Rgb c = nearest(px, py);
        // Black and full white stay put while the middle rises: 64 becomes 136.
        auto raise = [](int v) { return int(std::lround(255.0 * std::pow(v / 255.0, 1.0 / 2.2))); };
        return Rgb{raise(c.r), raise(c.g), raise(c.b)};
    });
}

// Linear and the pixel filter share the linear sampler, so the descriptor set
// is kept between them; moving to or from nearest rebuilds it once.
TEST_F(VIWindowTest, DescriptorSetFollowsTheSampler) {
    present(Prism::UserConfiguration::Filtering::Linear, screen_);
    const auto* linearSet = viRenderer->currentDescriptorSet();
    const auto* linearSampler = viRenderer->currentSampler();
    ASSERT_NE(linearSet, nullptr);
    EXPECT_EQ(linearSampler, library->samplerLibrary.linear.borderBorder.get());
    present(Prism::UserConfiguration::Filtering::AntiAliasedPixelScaling, screen_);
    // The renderer is the same object throughout the test, so equal pointers mean the set was
    // kept.
    EXPECT_EQ(viRenderer->currentDescriptorSet(), linearSet);
    present(Prism::UserConfiguration::Filtering::Nearest, screen_);
    EXPECT_EQ(viRenderer->currentSampler(), library->samplerLibrary.nearest.borderBorder.get());
    const auto* nearestSet = viRenderer->currentDescriptorSet();
    present(Prism::UserConfiguration::Filtering::Nearest, screen_);
    EXPECT_EQ(viRenderer->currentDescriptorSet(), nearestSet);
}

}  // namespace
