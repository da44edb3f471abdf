// Menu rectangles on screen: the real render thread on lavapipe, with the
// port's menu-rectangle hooks installed, draws a 25 Hz menu at 50 Hz. A
// rectangle tagged as one menu element moves from x = 40 to x = 80 while
// its prim alpha goes from 64 to 192; the frame drawn half-way shows it at
// x = 60 in the colour the CPU combiner reference gives for alpha 128. After
// a discontinuity (a new epoch) it is drawn at its current place and colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kesvara/menu_sprite_match.hpp"
#include "kesvara/menu_sprite_render.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "prism/prism_port_hooks.hpp"
#include "render_thread_rig.hpp"
#include "rhi_test_device.hpp"
#include "support/raster_reference.hpp"

namespace {

using namespace render_thread_test;

constexpr std::uint32_t NativeHeight = 240;
constexpr std::int32_t Top = 100;
constexpr std::int32_t Size = 16;
constexpr std::uint32_t GameRate = 25;
constexpr std::int32_t TargetRate = 50;
constexpr std::uint32_t FramesPerGameFrame = 2;
constexpr std::uint32_t Element = 7;

// Colour (prim - 0) x prim alpha + 0, alpha prim alpha, in both cycles.
constexpr std::uint32_t PrimCCL = (3u << 20) | (10u << 15) | (7u << 12) | (7u << 9) | (3u << 5) | 10u;
constexpr std::uint32_t PrimCCH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (7u << 15) | (7u << 12) |
                                  (3u << 9) | (7u << 6) | (7u << 3) | 3u;
// One cycle, no dithering.
constexpr std::uint32_t PrimOMH = (3u << 6) | (3u << 4);

// The rectangle's red in 8 bits at a prim alpha, from the CPU reference.
int expectedRed(double alpha) {
    raster_reference::Inputs in;
    in.prim = {1.0, 1.0, 1.0, alpha / 255.0};
    const raster_reference::Color c = raster_reference::combine({PrimCCL, PrimCCH, 0, PrimOMH, 0}, in);
    return int(std::lround(c.r * 255.0));
}

class MenuRectPixels : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_NE(device, nullptr);
        saved = Prism::portHooks();
        kesvara::install_menu_rect_hooks(Prism::portHooks());
    }

    void TearDown() override {
        rig.close();
        Prism::portHooks() = saved;
        const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
        EXPECT_TRUE(messages.empty()) << messages;
        GpuTest::TearDown();
    }

    void open(float scale) {
        rig.open(rhi_test::testDevice().renderInterface.get(), device, [scale](Prism::SharedQueueResources& shared) {
            shared.userConfig.resolution = Prism::UserConfiguration::Resolution::Manual;
            shared.userConfig.resolutionMultiplier = scale;
            shared.userConfig.refreshRate = Prism::UserConfiguration::RefreshRate::Manual;
            shared.userConfig.refreshRateTarget = TargetRate;
            shared.framebufferManager.get(ColorAddress, 3, NativeWidth, NativeHeight)->compatiblePresent = true;
        });
    }

    // One game frame of the menu: the rig's fill over the whole picture in
    // black, then the tagged rectangle at x in the given prim alpha, stamped
    // with the menu frame.
    void queueMenu(std::uint64_t id, std::int32_t x, float alpha, std::uint64_t frameNumber, std::uint64_t epoch) {
        rig.queue(id, 0, NativeHeight, NativeHeight, GameRate, false, ColorAddress, [&](Prism::Workload& w) {
            Prism::FramebufferPair& pair = w.currentFramebufferPair();
            const FixedRect whole(0, 0, NativeWidth * 4, NativeHeight * 4);
            pair.drawColorRect = whole;
            // The fill blackens the whole picture first.
            Prism::GameCall& fill = pair.projections[0].gameCalls[0];
            fill.callDesc.rect = whole;
            fill.callDesc.fillColor = 0x000000FFu;
            Prism::Projection& sprites =
                pair.projections[pair.changeProjection(0, Prism::Projection::Type::Rectangle)];
            sprites.scissorRect = whole;
            Prism::GameCall& call = Prism::growCountedVector(sprites.gameCalls, sprites.gameCallCount);
            call = Prism::GameCall();
            call.callDesc.callIndex = w.gameCallCount++;
            call.callDesc.menuElementId = Element;
            call.callDesc.combine = {PrimCCL, PrimCCH};
            call.callDesc.otherMode = {0, PrimOMH};
            call.shaderDesc = {PrimCCL, PrimCCH, 0, PrimOMH, 0};
            call.callDesc.scissorRect = whole;
            call.callDesc.rect = FixedRect(x * 4, Top * 4, (x + Size) * 4, (Top + Size) * 4);
            call.callDesc.rectDsdx = 1024;
            call.callDesc.rectDtdy = 1024;
            call.callDesc.triangleCount = 2;
            call.rdpVertexStart = std::uint32_t(w.drawData.triPositions.size() / 4);
            constexpr float quad[12] = {-1, 1, 1, 1, -1, -1, 1, -1, 1, 1, -1, -1};
            for (int v = 0; v < 6; v++) {
                const float qx = quad[v * 2], qy = quad[v * 2 + 1];
                w.drawData.triPositions.insert(w.drawData.triPositions.end(), {qx, qy, 0.0f, 1.0f});
                w.drawData.triTexcoords.insert(w.drawData.triTexcoords.end(),
                                               {(qx + 1.0f) * 0.5f * Size, (1.0f - qy) * 0.5f * Size});
                w.drawData.triColors.insert(w.drawData.triColors.end(), {0.0f, 0.0f, 0.0f, 0.0f});
            }
            interop::RDPParams params;
            std::memset(&params, 0, sizeof params);
            params.primColor = {1.0f, 1.0f, 1.0f, alpha / 255.0f};
            w.drawData.rdpParams.push_back(params);
            w.drawData.renderParams.push_back({PrimCCL, PrimCCH, 0, PrimOMH, 0});
            pair.gameCallCount += 1;
            // The GPU tile records exist in every workload the State
            // finishes; the rectangle samples none.
            w.drawData.rdpTiles.push_back({});
            w.drawData.callTiles.emplace_back();
            w.drawData.gpuTiles.push_back({});

            auto snapshot = std::make_shared<kesvara::MenuSpriteTaskSnapshot>();
            snapshot->frame_number = frameNumber;
            snapshot->epoch = epoch;
            snapshot->commands = {{0x1000, Element}};
            kesvara::record_menu_workload(&w, snapshot.get(), true);
        });
    }

    // The display frames of the last game frame in order (see the render
    // thread's interpolation tests): the pair's own target, then the
    // interpolation target.
    std::vector<Prism::RenderTarget*> displayFrames() {
        std::vector<Prism::RenderTarget*> frames;
        frames.push_back(rig.shared->renderTargetManager.get(
            Prism::RenderTargetKey(ColorAddress, NativeWidth, 3, Prism::Framebuffer::Type::Color)));
        std::lock_guard<std::mutex> lock(rig.shared->interpolationMutex);
        const Prism::InterpolationCounters& counters = rig.shared->interpolationSets[rig.shared->currentSet];
        EXPECT_EQ(counters.frameCount, FramesPerGameFrame);
        for (std::uint32_t k = 0; frames.size() < FramesPerGameFrame && k < rig.shared->interpolationTargets.size();
             k++) {
            frames.push_back(rig.shared->interpolationTargets[k].get());
        }
        return frames;
    }

    struct Seen {
        int left = -1;
        int red = -1;
    };

    // The first column of row y whose red is above the background's, and
    // that pixel's red.
    Seen rectangleIn(Prism::RenderTarget* target, std::uint32_t y) {
        const std::vector<std::uint8_t> pixels =
            readTexture(target->texture.get(), target->width, target->height, target->format);
        const std::size_t bytes = rhi::RenderFormatSize(target->format);
        for (std::uint32_t x = 0; x < target->width; x++) {
            const std::uint8_t red = pixels[(std::size_t(y) * target->width + x) * bytes];
            if (red > 16) {
                // The middle of the rectangle's first column of whole pixels.
                const std::uint8_t inner = pixels[(std::size_t(y) * target->width + x + 2) * bytes];
                return {int(x), int(inner)};
            }
        }
        return {};
    }

    RenderThreadRig rig;
    Prism::PortHooks saved;
};

TEST_F(MenuRectPixels, TheHalfWayFrameShowsTheRectangleHalfWayInTheHalfWayColour) {
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        if (scale != 1.0f) {
            rig.close();
        }
        open(scale);
        queueMenu(1, 40, 64.0f, 10, 4);
        rig.waitRendered(1);
        queueMenu(2, 40, 64.0f, 11, 4);
        rig.waitRendered(2);
        queueMenu(3, 80, 192.0f, 12, 4);
        rig.waitRendered(3);
        const std::vector<Prism::RenderTarget*> frames = displayFrames();
        ASSERT_EQ(frames.size(), FramesPerGameFrame);
        const std::uint32_t row = std::uint32_t(scale * (Top + Size / 2));
        const struct {
            double weight;
            double left;
            double alpha;
        } expected[] = {{0.5, 60, 128}, {1.0, 80, 192}};
        for (std::uint32_t i = 0; i < FramesPerGameFrame; i++) {
            SCOPED_TRACE(expected[i].weight);
            const Seen seen = rectangleIn(frames[i], row);
            EXPECT_NEAR(seen.left, scale * expected[i].left, 1.0);
            EXPECT_NEAR(seen.red, expectedRed(expected[i].alpha), 1.0);
        }
    }
}

TEST_F(MenuRectPixels, AfterADiscontinuityTheRectangleIsDrawnWhereItIsNow) {
    open(1.0f);
    queueMenu(1, 40, 64.0f, 10, 4);
    rig.waitRendered(1);
    queueMenu(2, 40, 64.0f, 11, 4);
    rig.waitRendered(2);
    queueMenu(3, 80, 192.0f, 1, 5);
    rig.waitRendered(3);
    const std::vector<Prism::RenderTarget*> frames = displayFrames();
    ASSERT_EQ(frames.size(), FramesPerGameFrame);
    for (Prism::RenderTarget* frame : frames) {
        const Seen seen = rectangleIn(frame, Top + Size / 2);
        EXPECT_NEAR(seen.left, 80, 1.0);
        EXPECT_NEAR(seen.red, expectedRed(192), 1.0);
    }
}

}  // namespace
