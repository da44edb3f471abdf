// The "Prism Workload" thread on lavapipe with validation, fed hand-built
// workloads: the scale each pair is drawn at (read back against the placement
// math), the barrier and game frames of paused workloads, the frame loop cut
// short by a newer workload, and the configuration reset.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "prism/prism_framebuffer_gpu.hpp"
#include "prism/prism_framebuffer_renderer.hpp"
#include "prism/prism_present_frames.hpp"
#include "render_thread_rig.hpp"
#include "support/framebuffer_reference.hpp"
#include "rhi_test_device.hpp"

namespace {

using namespace render_thread_test;

// Forwards to the workload worker's queue and counts its submissions.
class CountingQueue final : public rhi::RenderCommandQueue {
public:
    explicit CountingQueue(std::unique_ptr<rhi::RenderCommandQueue> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<rhi::RenderCommandList> createCommandList() override { return inner_->createCommandList(); }
    std::unique_ptr<rhi::RenderSwapChain> createSwapChain(const rhi::RenderSwapChainDesc& desc) override {
        return inner_->createSwapChain(desc);
    }
    void executeCommandLists(const rhi::RenderCommandList** lists, std::uint32_t count,
                             rhi::RenderCommandSemaphore** waits, std::uint32_t waitCount,
                             rhi::RenderCommandSemaphore** signals, std::uint32_t signalCount,
                             rhi::RenderCommandFence* fence) override {
        inner_->executeCommandLists(lists, count, waits, waitCount, signals, signalCount, fence);
        {
            std::lock_guard<std::mutex> lock(mutex);
            submissions++;
        }
        changed.notify_all();
    }
    void waitForCommandFence(rhi::RenderCommandFence* fence) override { inner_->waitForCommandFence(fence); }

    std::uint64_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return submissions;
    }
    void waitForCount(std::uint64_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return submissions >= n; });
    }

private:
    std::unique_ptr<rhi::RenderCommandQueue> inner_;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t submissions = 0;
};

class RenderThreadTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        rig.close();
        const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
        EXPECT_TRUE(messages.empty()) << messages;
        GpuTest::TearDown();
    }

    template <class Configure>
    void open(Configure configure) {
        rig.open(rhi_test::testDevice().renderInterface.get(), device, configure);
    }

    // The colour target of the pair at `address`, read after the render
    // thread went idle.
    Prism::RenderTarget* colorTarget(std::uint32_t address) {
        return rig.shared->renderTargetManager.get(
            Prism::RenderTargetKey(address, NativeWidth, 3, Prism::Framebuffer::Type::Color));
    }

    // Every pixel inside the fill, placed at `scale`, holds the fill colour;
    // every other pixel does not.
    void expectFill(Prism::RenderTarget* target, hlslpp::float2 scale) {
        const std::vector<std::uint8_t> pixels = readTexture(target->texture.get(), target->width, target->height,
                                                             target->format);
        const rhi::RenderRect r =
            Prism::convertFixedRect(FillRect, scale, NativeWidth, 1.0f, 1.0f, 0, 0x800, 0x800);
        const std::array<std::uint8_t, 4> fill = {0x33, 0x66, 0x99, 0xFF};
        int mismatches = 0;
        for (std::uint32_t y = 0; y < target->height && mismatches < 10; y++) {
            for (std::uint32_t x = 0; x < target->width && mismatches < 10; x++) {
                const std::uint8_t* p = &pixels[(std::size_t(y) * target->width + x) * 4];
                const bool inside = std::int32_t(x) >= r.left && std::int32_t(x) < r.right &&
                                    std::int32_t(y) >= r.top && std::int32_t(y) < r.bottom;
                const bool isFill = p[0] == fill[0] && p[1] == fill[1] && p[2] == fill[2] && p[3] == fill[3];
                if (inside != isFill) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1]) << " "
                                  << int(p[2]) << " " << int(p[3]) << (inside ? ", expected the fill" : ", not the fill");
                    mismatches++;
                }
            }
        }
    }

    RenderThreadRig rig;
};

// Guest memory of a 32-bit picture of the rig's pair: one word 0xRRGGBBAA per
// pixel, the way guest memory holds it.
using Picture = std::vector<std::uint8_t>;
template <class Pixel>
Picture picture(Pixel pixel) {
    Picture bytes(std::size_t(NativeWidth) * 240 * 4);
    for (std::uint32_t y = 0; y < 240; y++) {
        for (std::uint32_t x = 0; x < NativeWidth; x++) {
            const std::uint32_t word = pixel(x, y);
            std::memcpy(&bytes[(std::size_t(y) * NativeWidth + x) * 4], &word, 4);
        }
    }
    return bytes;
}

std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return ((r & 0xFF) << 24) | ((g & 0xFF) << 16) | ((b & 0xFF) << 8) | 0xFF;
}

// At a manual scale of 2 a 240-line pair of a 240-line picture is drawn at
// scale 2; a 480-line pair of the same picture already carries twice the
// lines and is drawn at scale 1.
TEST_F(RenderThreadTest, PairsAreDrawnAtTheDerivedScaleHalvedForDoubleLines) {
    open([](Prism::SharedQueueResources& shared) {
        shared.userConfig.resolution = Prism::UserConfiguration::Resolution::Manual;
        shared.userConfig.resolutionMultiplier = 2.0;
    });
    rig.queue(1, 0, 240, 240, 60, false, 0x100000);
    rig.waitRendered(1);
    rig.queue(2, 0, 480, 240, 60, false, 0x300000);
    rig.waitRendered(2);

    Prism::RenderTarget* regular = colorTarget(0x100000);
    ASSERT_FALSE(regular->isEmpty());
    EXPECT_EQ(regular->width, 640u);
    EXPECT_EQ(regular->height, 480u);
    EXPECT_FLOAT_EQ(float(regular->resolutionScale.y), 2.0f);
    expectFill(regular, hlslpp::float2(2.0f, 2.0f));

    Prism::RenderTarget* tall = colorTarget(0x300000);
    ASSERT_FALSE(tall->isEmpty());
    EXPECT_EQ(tall->width, 320u);
    EXPECT_EQ(tall->height, 480u);
    EXPECT_FLOAT_EQ(float(tall->resolutionScale.y), 1.0f);
    expectFill(tall, hlslpp::float2(1.0f, 1.0f));
    {
        std::lock_guard<std::mutex> lock(rig.shared->configurationMutex);
        EXPECT_FLOAT_EQ(float(rig.shared->resolutionScale.y), 2.0f);
        EXPECT_TRUE(rig.shared->configValidated);
        EXPECT_FALSE(rig.shared->newConfig);
    }
}

// A workload's RAM rows and its framebuffer operations reach the render
// thread's target. The pair's image changed in guest memory, so its target is
// cleared and loaded from the rows stored with the pair; the fill is drawn
// over them; an operation after drawing writes a change (the pixels of a
// rectangle that the CPU rewrote) over both. A later pair whose image did not
// change loads nothing: rows already loaded are not uploaded again.
TEST_F(RenderThreadTest, RAMRowsAndFramebufferOperationsReachTheTarget) {
    open([](Prism::SharedQueueResources&) {});
    const auto loaded = [](std::uint32_t x, std::uint32_t y) { return rgba(x, y, 0x40 + (x >> 8)); };
    const auto rewritten = [](std::uint32_t x, std::uint32_t y) { return rgba(0xFF - x, 0x80, y); };
    const auto inRewritten = [](std::uint32_t x, std::uint32_t y) { return x >= 80 && x < 160 && y >= 40 && y < 100; };
    const Picture before = picture(loaded);
    const Picture after = picture([&](std::uint32_t x, std::uint32_t y) {
        return inRewritten(x, y) ? rewritten(x, y) : loaded(x, y);
    });
    const Picture later = picture([](std::uint32_t, std::uint32_t) { return rgba(0x10, 0x20, 0x30); });

    // The State's side: its own tracking of the framebuffer, whose native
    // target makes the change of the rewritten rectangle.
    Prism::RenderTargetManager stateTargets;
    Prism::FramebufferManager stateManager;
    Prism::FramebufferGPU stateGPU(rig.framebufferWorker.get(), rig.library, &stateTargets, nullptr);
    Prism::Framebuffer* stateFramebuffer = stateManager.get(ColorAddress, 3, NativeWidth, 240);
    stateGPU.attachNativeTargets(stateManager);
    Prism::FramebufferChangePool primingPool;
    ASSERT_NE(stateFramebuffer->readChangeFromBytes(stateGPU.changeFactory, primingPool,
                                                    Prism::FramebufferChange::Type::Color, 0, before.data(),
                                                    before.size(), 0, 240, false),
              nullptr);

    rig.queue(1, 0, 240, 240, 60, false, ColorAddress, [&](Prism::Workload& w) {
        Prism::FramebufferPair& pair = w.fbPairs[0];
        pair.colorChanged = true;
        w.fbStorage.store(0, ColorAddress, before.data(), std::uint32_t(before.size()));
        Prism::FramebufferChange* change =
            w.fbChangePool.use(stateGPU.changeFactory, Prism::FramebufferChange::Type::Color, NativeWidth, 240, false);
        ASSERT_NE(stateFramebuffer->copyRAMToNativeAndChanges(change, after.data(), after.size(), 0, 240, 0, false),
                  0u);
        Prism::FramebufferOperation write;
        write.type = Prism::FramebufferOperation::Type::WriteChanges;
        write.address = ColorAddress;
        write.changeId = change->id;
        pair.endOperations.push_back(write);
    });
    rig.waitRendered(1);

    const rhi::RenderRect fill =
        Prism::convertFixedRect(FillRect, hlslpp::float2(1.0f, 1.0f), NativeWidth, 1.0f, 1.0f, 0, 0x800, 0x800);
    // `rewrittenOverFill`: the change was written after the fill was drawn.
    const auto expectPicture = [&](const char* when, bool rewrittenOverFill) {
        SCOPED_TRACE(when);
        Prism::RenderTarget* target = colorTarget(ColorAddress);
        ASSERT_EQ(target->width, NativeWidth);
        ASSERT_EQ(target->height, 240u);
        const std::vector<std::uint8_t> pixels =
            readTexture(target->texture.get(), target->width, target->height, target->format);
        int mismatches = 0;
        for (std::uint32_t y = 0; y < 240 && mismatches < 10; y++) {
            for (std::uint32_t x = 0; x < NativeWidth && mismatches < 10; x++) {
                const bool inFill = std::int32_t(x) >= fill.left && std::int32_t(x) < fill.right &&
                                    std::int32_t(y) >= fill.top && std::int32_t(y) < fill.bottom;
                const bool showsRewritten = inRewritten(x, y) && (rewrittenOverFill || !inFill);
                const std::uint32_t expected = showsRewritten ? rewritten(x, y) : (inFill ? FillColor : loaded(x, y));
                const std::uint8_t* p = &pixels[(std::size_t(y) * NativeWidth + x) * 4];
                const std::uint32_t actual =
                    (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
                if (actual != expected) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << actual << ", expected "
                                  << expected;
                    mismatches++;
                }
            }
        }
    };
    expectPicture("after the workload that loads and rewrites", true);

    rig.queue(2, 0, 240, 240, 60, false, ColorAddress, [&](Prism::Workload& w) {
        w.fbStorage.store(0, ColorAddress, later.data(), std::uint32_t(later.size()));
    });
    rig.waitRendered(2);
    expectPicture("after a workload whose image did not change", false);
}

// The debugger's selection carried by the workload: with framebuffer index
// 0 only the first of two pairs is drawn; without a selection both are.
TEST_F(RenderThreadTest, TheDebuggerSelectionLimitsThePairsDrawn) {
    open([](Prism::SharedQueueResources&) {});
    constexpr std::uint32_t SecondAddress = 0x300000;
    rig.queue(1, 0, 240, 240, 60, false, ColorAddress, [](Prism::Workload& w) {
        RenderThreadRig::addFillPair(w, SecondAddress, 240);
        w.debuggerRenderer.framebufferIndex = 0;
    });
    rig.waitRendered(1);
    expectFill(colorTarget(ColorAddress), hlslpp::float2(1.0f, 1.0f));
    EXPECT_TRUE(colorTarget(SecondAddress)->isEmpty());

    rig.queue(2, 0, 240, 240, 60, false, ColorAddress,
              [](Prism::Workload& w) { RenderThreadRig::addFillPair(w, SecondAddress, 240); });
    rig.waitRendered(2);
    Prism::RenderTarget* second = colorTarget(SecondAddress);
    ASSERT_FALSE(second->isEmpty());
    expectFill(second, hlslpp::float2(1.0f, 1.0f));
}

// A manual multiplier of 0 is kept as stored, and the frame is drawn at 1.
TEST_F(RenderThreadTest, AZeroManualMultiplierDrawsAtScaleOne) {
    open([](Prism::SharedQueueResources& shared) {
        shared.userConfig.resolution = Prism::UserConfiguration::Resolution::Manual;
        shared.userConfig.resolutionMultiplier = 0.0;
    });
    rig.queue(1, 0, 240, 240, 60);
    rig.waitRendered(1);
    Prism::RenderTarget* target = colorTarget(ColorAddress);
    ASSERT_FALSE(target->isEmpty());
    EXPECT_EQ(target->width, 320u);
    EXPECT_EQ(target->height, 240u);
    expectFill(target, hlslpp::float2(1.0f, 1.0f));
    std::lock_guard<std::mutex> lock(rig.shared->configurationMutex);
    EXPECT_EQ(rig.shared->userConfig.resolutionMultiplier, 0.0);
    EXPECT_FLOAT_EQ(float(rig.shared->resolutionScale.x), 1.0f);
}

// A workload whose calls sample no texture has no GPU tile records at all;
// its one-cycle rectangle of shade colour is still drawn through the raster
// programs, whose tile binding must hold a buffer (the validation layer checks
// it at TearDown), and lands in the shade colour over exactly its rectangle.
TEST_F(RenderThreadTest, AWorkloadWithoutTilesDrawsItsUntexturedRectangle) {
    open([](Prism::SharedQueueResources&) {});
    // Colour and alpha are the shade in both cycles; one cycle, no dithering.
    constexpr std::uint32_t OneCycle = (3u << 6) | (3u << 4);
    const FixedRect rect(120 * 4, 80 * 4, 160 * 4, 120 * 4);
    const float shade[4] = {204.0f / 255.0f, 51.0f / 255.0f, 0.0f, 1.0f};
    rig.queue(1, 0, 240, 240, 60, false, ColorAddress, [&](Prism::Workload& w) {
        Prism::FramebufferPair& pair = w.currentFramebufferPair();
        const FixedRect whole(0, 0, NativeWidth * 4, 240 * 4);
        Prism::Projection& rects = pair.projections[pair.changeProjection(0, Prism::Projection::Type::Rectangle)];
        rects.scissorRect = whole;
        Prism::GameCall& call = Prism::growCountedVector(rects.gameCalls, rects.gameCallCount);
        call = Prism::GameCall();
        call.callDesc.callIndex = w.gameCallCount++;
        call.callDesc.combine = {ShadeCCL, ShadeCCH};
        call.callDesc.otherMode = {0, OneCycle};
        call.shaderDesc = {ShadeCCL, ShadeCCH, 0, OneCycle, 0};
        call.callDesc.scissorRect = whole;
        call.callDesc.rect = rect;
        call.callDesc.triangleCount = 2;
        call.rdpVertexStart = std::uint32_t(w.drawData.triPositions.size() / 4);
        constexpr float quad[12] = {-1, 1, 1, 1, -1, -1, 1, -1, 1, 1, -1, -1};
        for (int v = 0; v < 6; v++) {
            w.drawData.triPositions.insert(w.drawData.triPositions.end(), {quad[v * 2], quad[v * 2 + 1], 0.0f, 1.0f});
            w.drawData.triTexcoords.insert(w.drawData.triTexcoords.end(), {0.0f, 0.0f});
            w.drawData.triColors.insert(w.drawData.triColors.end(), {shade[0], shade[1], shade[2], shade[3]});
        }
        w.drawData.rdpParams.emplace_back();
        std::memset(&w.drawData.rdpParams.back(), 0, sizeof(interop::RDPParams));
        w.drawData.renderParams.push_back({ShadeCCL, ShadeCCH, 0, OneCycle, 0});
        pair.gameCallCount += 1;
        ASSERT_TRUE(w.drawData.gpuTiles.empty());
    });
    rig.waitRendered(1);

    Prism::RenderTarget* target = colorTarget(ColorAddress);
    ASSERT_FALSE(target->isEmpty());
    const std::vector<std::uint8_t> pixels =
        readTexture(target->texture.get(), target->width, target->height, target->format);
    const rhi::RenderRect r = Prism::convertFixedRect(rect, hlslpp::float2(1.0f, 1.0f), NativeWidth, 1.0f, 1.0f, 0,
                                                      0x800, 0x800);
    ASSERT_EQ(r.right - r.left, 40);
    const std::array<int, 4> expected = {204, 51, 0, 255};
    int mismatches = 0;
    for (std::uint32_t y = 0; y < target->height && mismatches < 10; y++) {
        for (std::uint32_t x = 0; x < target->width && mismatches < 10; x++) {
            const std::uint8_t* p = &pixels[(std::size_t(y) * target->width + x) * 4];
            bool isShade = true;
            for (int c = 0; c < 4; c++) {
                isShade = isShade && std::abs(int(p[c]) - expected[std::size_t(c)]) <= 1;
            }
            const bool inside = std::int32_t(x) >= r.left && std::int32_t(x) < r.right && std::int32_t(y) >= r.top &&
                                std::int32_t(y) < r.bottom;
            if (inside != isShade) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1]) << " "
                              << int(p[2]) << " " << int(p[3]) << (inside ? ", expected the shade" : ", not the shade");
                mismatches++;
            }
        }
    }
    expectFill(target, hlslpp::float2(1.0f, 1.0f));
}

// A paused workload taken again (the debugger's repeat) stays in its game
// frame and never moves the barrier; the next running workload does both.
TEST_F(RenderThreadTest, APausedWorkloadTakenTwiceKeepsItsGameFrameAndTheBarrier) {
    open([](Prism::SharedQueueResources&) {});
    rig.queue(1, 0, 240, 240, 60, true);
    rig.waitRendered(1);
    const std::uint32_t frame = rig.thread->currentGameFrame;
    {
        std::lock_guard<std::mutex> lock(rig.workloads->cursorMutex);
        EXPECT_EQ(rig.workloads->barrierCursor, 3u);
    }
    // The State stamps the repeated workload with a new id.
    rig.workloads->workloads[0].id = 2;
    rig.workloads->workloads[0].workloadId = 2;
    rig.workloads->repeatLastWorkload();
    rig.waitRendered(2);
    EXPECT_EQ(rig.thread->currentGameFrame, frame);
    ASSERT_EQ(rig.thread->gameFrames[frame].workloads.size(), 1u);
    EXPECT_EQ(rig.thread->gameFrames[frame].workloads[0], 0u);
    {
        std::lock_guard<std::mutex> lock(rig.workloads->cursorMutex);
        EXPECT_EQ(rig.workloads->barrierCursor, 3u);
        EXPECT_EQ(rig.workloads->readCursor, 1u);
    }

    rig.queue(3, 0, 240, 240, 60, false);
    rig.waitRendered(3);
    EXPECT_NE(rig.thread->currentGameFrame, frame);
    std::lock_guard<std::mutex> lock(rig.workloads->cursorMutex);
    EXPECT_EQ(rig.workloads->barrierCursor, 0u);
}

// G = 1, T = 4 (frames are not skipped for time in these tests): a
// workload plans four frames; a newer workload is already waiting when its
// second frame, the first interpolated one, is handed over, so the loop stops
// there, the set is marked stopped and the ticks of frames 3 and 4 are
// consumed: the next workload plans four frames again, not six.
TEST_F(RenderThreadTest, ANewerWaitingWorkloadStopsTheLoopAndConsumesItsTicks) {
    open([](Prism::SharedQueueResources& shared) {
        shared.userConfig.refreshRate = Prism::UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 4;
        // The video interface shows the pair's framebuffer.
        shared.framebufferManager.get(ColorAddress, 3, NativeWidth, 240)->compatiblePresent = true;
    });
    Prism::SharedQueueResources& shared = *rig.shared;
    {
        // The first frame waits for the frame mutex until the newer
        // workload is queued.
        std::unique_lock<std::mutex> frameLock(shared.frameMutex);
        rig.queue(1, 0, 240, 240, 1);
        rig.queue(2, 1, 240, 240, 1);
    }
    std::uint32_t firstSet = 0;
    {
        std::unique_lock<std::mutex> lock(shared.interpolationMutex);
        firstSet = shared.currentSet;
        const Prism::InterpolationCounters& counters = shared.interpolationSets[firstSet];
        shared.interpolationCondition.wait(lock, [&] { return counters.stopped; });
        EXPECT_EQ(counters.frameCount, 4u);
        EXPECT_EQ(counters.renderedCount, 1u);
        ASSERT_GE(shared.interpolationTargets.size(), 1u);
        EXPECT_FALSE(shared.interpolationTargets[0]->isEmpty());
    }
    // The present thread's part: it stops at the cut frame and marks the set
    // finished, then shows the present the second workload waits for.
    Prism::publishPresentedCount(shared, firstSet, 4);
    rig.presented(1);
    rig.waitRendered(2);
    {
        std::lock_guard<std::mutex> lock(shared.interpolationMutex);
        EXPECT_NE(shared.currentSet, firstSet);
        const Prism::InterpolationCounters& counters = shared.interpolationSets[shared.currentSet];
        EXPECT_EQ(counters.frameCount, 4u);
        EXPECT_EQ(counters.renderedCount, 3u);
        EXPECT_FALSE(counters.stopped);
    }
    EXPECT_EQ(rig.thread->loopState.accumulatedTicks, 8);
    EXPECT_EQ(rig.thread->loopState.consumedTicks, 8);
    EXPECT_FALSE(rig.thread->loopState.catchUpPending);
}

// A depth target made anew holds no depth: the depth framebuffer's rows are
// loaded again from guest memory from the first row, as a colour target's are.
// The pair tests depth against guest memory holding 0.75 everywhere; its
// second workload comes after a window resize (every target destroyed) or
// draws a taller picture (the depth target grows). Every pixel of the depth
// target then holds guest memory's depth over the rows drawn. (The depth
// target used to be cleared only, reading the far plane over the rows loaded
// before.)
class RenderThreadDepthReloadTest : public RenderThreadTest {
protected:
    void run(bool resizeWindow, std::uint32_t secondLines) {
        namespace fb = test_support::framebuffer;
        open([](Prism::SharedQueueResources&) {});
        const std::uint32_t word = fb::encodeDepth(0.75);
        const std::vector<std::uint32_t> depthRAM(std::size_t(NativeWidth) * 240 / 2, (word << 16) | word);
        const auto withDepth = [&](Prism::Workload& w) {
            w.fbPairs[0].depthRead = true;
            w.fbStorage.store(0, DepthAddress, reinterpret_cast<const std::uint8_t*>(depthRAM.data()),
                              std::uint32_t(depthRAM.size() * 4));
        };
        rig.queue(1, 0, 100, 240, 60, false, ColorAddress, withDepth);
        rig.waitRendered(1);
        if (resizeWindow) {
            std::lock_guard<std::mutex> lock(rig.shared->configurationMutex);
            rig.shared->swapChainWidth = 1280;
            rig.shared->swapChainHeight = 960;
            rig.shared->swapChainSizeChanged = true;
        }
        rig.queue(2, 0, secondLines, 240, 60, false, ColorAddress, withDepth);
        rig.waitRendered(2);

        Prism::RenderTarget* depth = rig.shared->renderTargetManager.get(
            Prism::RenderTargetKey(DepthAddress, NativeWidth, 2, Prism::Framebuffer::Type::Depth));
        ASSERT_EQ(depth->width, NativeWidth);
        ASSERT_EQ(depth->height, secondLines);
        const std::vector<std::uint8_t> bytes =
            readTexture(depth->texture.get(), depth->width, depth->height, rhi::RenderFormat::D32_FLOAT);
        std::vector<float> depths(bytes.size() / 4);
        std::memcpy(depths.data(), bytes.data(), bytes.size());
        const double expected = fb::decodeDepth(word);
        int wrong = 0;
        for (std::uint32_t i = 0; i < depths.size(); i++) {
            if (std::abs(depths[i] - expected) > 1e-6 && wrong++ < 6) {
                ADD_FAILURE() << "depth (" << i % NativeWidth << ", " << i / NativeWidth << ") is " << depths[i]
                              << ", expected " << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
};

TEST_F(RenderThreadDepthReloadTest, AfterAWindowResize) { run(true, 100); }

TEST_F(RenderThreadDepthReloadTest, ForATallerPair) { run(false, 200); }

// A configuration change that discards framebuffers destroys every render
// target, framebuffer object and interpolation target before the next
// workload renders, which then draws into fresh targets.
TEST_F(RenderThreadTest, ADiscardingConfigurationChangeDestroysEveryTargetFirst) {
    open([](Prism::SharedQueueResources&) {});
    Prism::SharedQueueResources& shared = *rig.shared;
    rig.queue(1, 0, 240, 240, 60);
    rig.waitRendered(1);
    Prism::RenderTarget* before = colorTarget(ColorAddress);
    ASSERT_FALSE(before->isEmpty());
    before->lastError = "drawn before the change";
    EXPECT_FALSE(rig.thread->renderFramebufferManager->storages.empty());
    {
        std::lock_guard<std::mutex> lock(shared.interpolationMutex);
        shared.interpolationTargets.push_back(std::make_unique<Prism::RenderTarget>(
            ColorAddress, Prism::Framebuffer::Type::Color, rhi::RenderMultisampling(), false));
        shared.interpolationTargets.back()->lastError = "kept before the change";
    }
    {
        // What the host's updateUserConfig(true) does.
        std::lock_guard<std::mutex> lock(shared.configurationMutex);
        shared.userConfig.resolution = Prism::UserConfiguration::Resolution::Manual;
        shared.userConfig.resolutionMultiplier = 2.0;
        shared.newConfig = true;
        shared.discardFramebuffers = true;
        shared.configValidated = false;
    }
    rig.queue(2, 0, 240, 240, 60);
    rig.waitRendered(2);
    Prism::RenderTarget* after = colorTarget(ColorAddress);
    EXPECT_TRUE(after->lastError.empty());
    EXPECT_EQ(after->width, 640u);
    expectFill(after, hlslpp::float2(2.0f, 2.0f));
    {
        std::lock_guard<std::mutex> lock(shared.interpolationMutex);
        for (const auto& target : shared.interpolationTargets) {
            EXPECT_TRUE(target->lastError.empty());
        }
    }
    std::lock_guard<std::mutex> lock(shared.configurationMutex);
    EXPECT_FALSE(shared.discardFramebuffers);
    EXPECT_TRUE(shared.configValidated);
    EXPECT_FALSE(shared.newConfig);
}

// With the configuration's idle switch on, the idle thread takes over the
// workload worker once the render thread applied the configuration (at the
// start of a workload): submissions continue while no workload is pending,
// and workloads still render beside it.
TEST_F(RenderThreadTest, TheIdleSwitchKeepsTheWorkerBusyBetweenWorkloads) {
    CountingQueue* counting = nullptr;
    open([&](Prism::SharedQueueResources& shared) {
        shared.userConfig.idleWorkActive = true;
        auto queue = std::make_unique<CountingQueue>(std::move(rig.workloadWorker->commandQueue));
        counting = queue.get();
        rig.workloadWorker->commandQueue = std::move(queue);
    });
    rig.queue(1, 0, 240, 240, 60);
    rig.waitRendered(1);
    {
        std::lock_guard<std::mutex> lock(rig.thread->idleMutex);
        EXPECT_TRUE(rig.thread->idleActive);
    }
    // No workload is pending: only the idle thread submits.
    counting->waitForCount(counting->count() + 3);
    rig.queue(2, 0, 240, 240, 60);
    rig.waitRendered(2);
    expectFill(colorTarget(ColorAddress), hlslpp::float2(1.0f, 1.0f));
}

}  // namespace
