// The "Prism Present" thread on lavapipe in an SDL window on the virtual
// display: present ids and the ring's barrier, skipped presents, and the stop
// of the frame threads while presents are pending and the present thread
// waits for a workload id (each stop in a child process with a bounded life).
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <string>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "prism/prism_common.hpp"
#include "prism/prism_framebuffer_gpu.hpp"

#include "prism/prism_present_queue.hpp"
#include "prism/prism_present_thread.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"
#include "support/framebuffer_reference.hpp"
#include "support/process.hpp"
#include "support/virtual_display.hpp"

namespace {

// Forwards to the real swap chain and stamps each present on the renderer's
// clock as it is issued.
class StampingSwapChain final : public rhi::RenderSwapChain {
public:
    explicit StampingSwapChain(std::unique_ptr<rhi::RenderSwapChain> inner) : inner_(std::move(inner)) {}
    bool present(std::uint32_t index, rhi::RenderCommandSemaphore** waits, std::uint32_t count) override {
        stamps.push_back(Prism::Timer::current());
        return inner_->present(index, waits, count);
    }
    void wait() override { inner_->wait(); }
    bool resize() override { return inner_->resize(); }
    bool needsResize() const override { return inner_->needsResize(); }
    void setVsyncEnabled(bool on) override { inner_->setVsyncEnabled(on); }
    bool isVsyncEnabled() const override { return inner_->isVsyncEnabled(); }
    std::uint32_t getWidth() const override { return inner_->getWidth(); }
    std::uint32_t getHeight() const override { return inner_->getHeight(); }
    rhi::RenderTexture* getTexture(std::uint32_t index) override { return inner_->getTexture(index); }
    std::uint32_t getTextureCount() const override { return inner_->getTextureCount(); }
    bool acquireTexture(rhi::RenderCommandSemaphore* signal, std::uint32_t* index) override {
        return inner_->acquireTexture(signal, index);
    }
    SDL_Window* getWindow() const override { return inner_->getWindow(); }
    bool isEmpty() const override { return inner_->isEmpty(); }
    std::uint32_t getRefreshRate() const override { return inner_->getRefreshRate(); }

    // Written by the present thread only; read after it stopped.
    std::vector<Prism::Timer::TimePoint> stamps;

private:
    std::unique_ptr<rhi::RenderSwapChain> inner_;
};

// Everything the present thread borrows, built in the host's order and torn
// down in its order after the threads stopped.
struct PresentRig {
    SDL_Window* window = nullptr;
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<Prism::RenderWorker> presentWorker;
    std::unique_ptr<Prism::ShaderLibrary> library;
    std::unique_ptr<rhi::RenderCommandQueue> swapChainQueue;
    std::unique_ptr<StampingSwapChain> swapChain;
    std::unique_ptr<Prism::WorkloadQueue> workloads;
    std::unique_ptr<Prism::PresentQueue> presents;
    std::unique_ptr<Prism::SharedQueueResources> shared;
    std::unique_ptr<Prism::PresentThread> thread;

    // Builds everything and starts the thread; `configure` runs on the shared
    // resources before the thread starts.
    template <class Configure>
    bool open(Configure configure) {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            return false;
        }
        window = SDL_CreateWindow("present", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
        if (window == nullptr) {
            return false;
        }
        renderInterface = rhi::CreateVulkanInterface(window);
        if (renderInterface == nullptr) {
            return false;
        }
        device = renderInterface->createDevice("");
        if (device == nullptr) {
            return false;
        }
        presentWorker = std::make_unique<Prism::RenderWorker>(device.get(), "Present Graphics",
                                                              rhi::RenderCommandListType::DIRECT);
        library = std::make_unique<Prism::ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), rhi::RenderMultisampling());
        rhi::RenderSwapChainDesc desc;
        desc.window = window;
        desc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        swapChain = std::make_unique<StampingSwapChain>(presentWorker->commandQueue->createSwapChain(desc));
        workloads = std::make_unique<Prism::WorkloadQueue>();
        presents = std::make_unique<Prism::PresentQueue>();
        shared = std::make_unique<Prism::SharedQueueResources>();
        configure(*shared);
        thread = std::make_unique<Prism::PresentThread>();
        Prism::PresentThread::External ext;
        ext.device = device.get();
        ext.swapChain = swapChain.get();
        ext.presentWorker = presentWorker.get();
        ext.workloadQueue = workloads.get();
        ext.presentQueue = presents.get();
        ext.sharedResources = shared.get();
        ext.shaderLibrary = library.get();
        thread->setup(ext);
        return true;
    }
    bool open() {
        return open([](Prism::SharedQueueResources&) {});
    }

    // Queues a blank present (the VI shows nothing) for a workload.
    void queue(std::uint64_t id, std::uint64_t workloadId) {
        Prism::Present& slot = presents->writeSlot();
        slot = Prism::Present();
        slot.id = id;
        slot.workloadId = workloadId;
        presents->advanceToNextPresent();
    }

    std::uint64_t presentedId() {
        std::lock_guard<std::mutex> lock(presents->presentedIdMutex);
        return presents->presentedId;
    }

    void close() {
        thread.reset();
        shared.reset();
        presents.reset();
        workloads.reset();
        swapChain.reset();
        swapChainQueue.reset();
        library.reset();
        presentWorker.reset();
        device.reset();
        renderInterface.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        const std::string messages = rhi_test::takeValidationMessages();
        if (!messages.empty()) {
            std::printf("validation messages:\n%s", messages.c_str());
        }
        CHILD_CHECK(messages.empty());
    }
};

// A stand-in for the workload side: its render thread waits for a present
// id, as the real one does before each workload.
class StandInRenderSide final : public Prism::FrameThreadSide {
public:
    StandInRenderSide(Prism::WorkloadQueue& workloads, Prism::PresentQueue& presents, std::uint64_t presentId)
        : workloads_(workloads), presents_(presents) {
        workloads_.running = true;
        thread_ = std::thread([this, presentId] { presents_.waitForPresentId(presentId, &workloads_.running); });
    }
    void requestStop() override {
        {
            std::lock_guard<std::mutex> lock(workloads_.workloadIdMutex);
            workloads_.running = false;
        }
        workloads_.workloadIdCondition.notify_all();
        {
            std::lock_guard<std::mutex> lock(presents_.presentedIdMutex);
        }
        presents_.presentedIdCondition.notify_all();
    }
    void join() override { thread_.join(); }

private:
    Prism::WorkloadQueue& workloads_;
    Prism::PresentQueue& presents_;
    std::thread thread_;
};

// Mip level 0 of a texture, copied on the worker once no thread uses it.
std::vector<std::uint8_t> readTexture(Prism::RenderWorker& worker, rhi::RenderTexture* texture, std::uint32_t width,
                                      std::uint32_t height, rhi::RenderFormat format) {
    const std::size_t size = std::size_t(width) * height * rhi::RenderFormatSize(format);
    auto readback = worker.device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(size));
    {
        Prism::RenderWorkerExecution execution(&worker);
        rhi::RenderCommandList* list = worker.commandList.get();
        const rhi::RenderTextureBarrier barrier = {texture, rhi::RenderTextureLayout::COPY_SOURCE};
        list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        list->copyTextureRegion(rhi::RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, width, height, 1, width),
                                rhi::RenderTextureCopyLocation::Subresource(texture));
        const rhi::RenderBufferBarrier bufferBarrier = {readback.get(), rhi::RenderBufferAccess::READ};
        list->barriers(rhi::RenderBarrierStage::COPY, &bufferBarrier, 1, nullptr, 0);
    }
    std::vector<std::uint8_t> bytes(size);
    if (void* data = readback->map(0, nullptr)) {
        std::memcpy(bytes.data(), data, size);
        readback->unmap(0, nullptr);
    }
    return bytes;
}

class PresentThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rhi_test::validationLogPath();
        test_support::VirtualDisplay::shared(640, 480);
    }
};

// Presents whose workloads were rendered are shown in order: each publishes
// its id, and the barrier follows every present taken.
TEST_F(PresentThreadTest, PublishesPresentIdsInOrder) {
    test_support::expect_child_ok([] {
        alarm(120);
        PresentRig rig;
        CHILD_CHECK(rig.open());
        // No render side: waits for workload ids return at once.
        for (std::uint64_t id = 1; id <= 6; id++) {
            rig.queue(id, id);
            rig.presents->waitForPresentId(id);
            CHILD_CHECK(rig.presentedId() >= id);
        }
        rig.presents->waitForIdle();
        Prism::stopFrameThreads({rig.thread.get()});
        CHILD_CHECK_EQ(rig.presentedId(), 6u);
        {
            std::lock_guard<std::mutex> lock(rig.presents->cursorMutex);
            CHILD_CHECK_EQ(rig.presents->readCursor, rig.presents->writeCursor);
        }
        rig.close();
    });
}

// The host's end, repeated: the present thread waits for a workload the
// render side never renders, with presents pending behind it, and the render
// side waits for a present id. Stopping both sides together ends every
// thread before any object goes.
TEST_F(PresentThreadTest, StopWithPresentsPendingEndsEveryThread) {
    test_support::expect_child_ok([] {
        alarm(240);
        for (int round = 0; round < 5; round++) {
            PresentRig rig;
            CHILD_CHECK(rig.open());
            StandInRenderSide renderSide(*rig.workloads, *rig.presents, 1000);
            // The ring holds three slots before the barrier: the one being
            // presented and two pending.
            rig.queue(1, 7);
            rig.queue(2, 8);
            Prism::stopFrameThreads({&renderSide, rig.thread.get()});
            CHILD_CHECK_EQ(rig.presentedId(), 0u);
            rig.close();
        }
    });
}

// Stopping the present side alone also ends its wait for a workload id.
TEST_F(PresentThreadTest, PresentSideStopEndsItsWorkloadWait) {
    test_support::expect_child_ok([] {
        alarm(120);
        PresentRig rig;
        CHILD_CHECK(rig.open());
        rig.workloads->running = true;  // a render side that never renders
        rig.queue(1, 5);
        Prism::stopFrameThreads({rig.thread.get()});
        CHILD_CHECK_EQ(rig.presentedId(), 0u);
        rig.close();
    });
}

// While interpolating (game rate below target rate) each drawn frame is
// presented no earlier than 1/T after the thread's previous present. The
// thread takes its present time just before presenting; how long after that
// the swap chain's own stamp comes varies on a loaded machine (a preempted
// thread), so one gap between two stamps may come out a little short of 1/T.
// Two lower bounds that hold all the same: no gap is below half a period, and,
// cumulatively, the i-th drawn present comes at least i periods after the test
// started queueing.
TEST_F(PresentThreadTest, PacedPresentsAreNeverCloserThanTheTargetPeriod) {
    test_support::expect_child_ok([] {
        alarm(120);
        PresentRig rig;
        CHILD_CHECK(rig.open([](Prism::SharedQueueResources& shared) {
            shared.gameRate = 25;
            shared.targetRate = 100;
        }));
        const std::size_t before = rig.swapChain->stamps.size();
        const Prism::Timer::TimePoint start = Prism::Timer::current();
        for (std::uint64_t id = 1; id <= 8; id++) {
            rig.queue(id, id);
            rig.presents->waitForPresentId(id);
        }
        rig.presents->waitForIdle();
        Prism::stopFrameThreads({rig.thread.get()});
        const auto& stamps = rig.swapChain->stamps;
        CHILD_CHECK(stamps.size() >= before + 8);
        constexpr long long period = 10000;  // microseconds at 100 Hz
        for (std::size_t i = before; i < stamps.size(); i++) {
            if (i > before) {
                const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(stamps[i] - stamps[i - 1]);
                if (gap.count() < period / 2) {
                    std::printf("present %zu came %lld us after the previous one\n", i - before,
                                (long long)gap.count());
                }
                CHILD_CHECK(gap.count() >= period / 2);
            }
            const auto since = std::chrono::duration_cast<std::chrono::microseconds>(stamps[i] - start);
            // 100 us for the precision of the thread's sleep.
            const long long earliest = static_cast<long long>(i - before) * period - 100;
            if (since.count() < earliest) {
                std::printf("present %zu came %lld us after the start, before %lld us\n", i - before,
                            (long long)since.count(), earliest);
            }
            CHILD_CHECK(since.count() >= earliest);
        }
        rig.close();
    });
}

// The screen update found pixels of the video image that the game's
// processor rewrote and queued them with the present: the present thread
// writes those changes into the image's render target on the shared managers
// (the render thread's) before it chooses the image, and hands the change back
// to the pool.
TEST_F(PresentThreadTest, APresentsOperationsWriteItsChangesIntoTheSharedTarget) {
    test_support::expect_child_ok([] {
        alarm(120);
        namespace fb = test_support::framebuffer;
        constexpr std::uint32_t address = 0x100000, width = 16, height = 8;
        // The pixels as guest memory holds them: every 32-bit word in host
        // order.
        std::vector<std::uint8_t> bytes(std::size_t(width) * height * 2);
        std::vector<std::uint16_t> values(std::size_t(width) * height);
        for (std::size_t i = 0; i < values.size(); i++) {
            values[i] = std::uint16_t((i * 0x9E37u + 0x1234u) >> 1);
            bytes[(2 * i) ^ 3] = std::uint8_t(values[i] >> 8);
            bytes[(2 * i + 1) ^ 3] = std::uint8_t(values[i]);
        }
        PresentRig rig;
        Prism::RenderTarget* target = nullptr;
        Prism::FramebufferOperation operation;
        CHILD_CHECK(rig.open([&](Prism::SharedQueueResources& shared) {
            // What the render thread left: a drawn framebuffer with a target,
            // here cleared; and what the screen update left: the change read
            // from the bytes, in the present queue's pool.
            Prism::Framebuffer* framebuffer = shared.framebufferManager.get(address, 2, width, height);
            framebuffer->lastWriteType = Prism::Framebuffer::Type::Color;
            Prism::FramebufferGPU reader(rig.presentWorker.get(), rig.library.get(), &shared.renderTargetManager, nullptr);
            reader.attachNativeTargets(shared.framebufferManager);
            target = reader.target(*framebuffer, Prism::Framebuffer::Type::Color);
            {
                Prism::RenderWorkerExecution execution(rig.presentWorker.get());
                target->resize(rig.presentWorker.get(), width, height);
                target->clearColorTarget(rig.presentWorker.get());
            }
            Prism::FramebufferChange* change = framebuffer->readChangeFromBytes(
                reader.changeFactory, rig.presents->changePool, Prism::FramebufferChange::Type::Color, 0, bytes.data(),
                bytes.size(), 0, height, false);
            CHILD_CHECK(change != nullptr);
            operation.type = Prism::FramebufferOperation::Type::WriteChanges;
            operation.address = address;
            operation.changeId = change->id;
        }));
        Prism::Present& slot = rig.presents->writeSlot();
        slot = Prism::Present();
        slot.id = 1;
        slot.workloadId = 1;
        slot.fbOperations.push_back(operation);
        rig.presents->advanceToNextPresent();
        rig.presents->waitForPresentId(1);
        rig.presents->waitForIdle();
        Prism::stopFrameThreads({rig.thread.get()});

        CHILD_CHECK(slot.fbOperations.empty());
        const Prism::FramebufferChange* change = rig.presents->changePool.get(operation.changeId);
        CHILD_CHECK(change == nullptr || !change->used);
        CHILD_CHECK(target != nullptr && !target->isEmpty());
        const std::vector<std::uint8_t> texels =
            readTexture(*rig.presentWorker, target->texture.get(), target->width, target->height, target->format);
        for (std::uint32_t y = 0; y < height; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                const std::uint8_t* p = &texels[(std::size_t(y) * target->width + x) * 4];
                const std::uint32_t got = fb::encodeColor(test_support::texel::RGBA, 2, {p[0], p[1], p[2], p[3]});
                if (got != values[y * width + x]) {
                    std::printf("pixel (%u, %u): %04x, expected %04x\n", x, y, got, unsigned(values[y * width + x]));
                }
                CHILD_CHECK_EQ(got, std::uint32_t(values[y * width + x]));
            }
        }
        rig.close();
    });
}

// No framebuffer is tracked at the video image's address: the present
// rebuilds the image from its copy of the guest bytes, a 320 x 240 16-bit
// picture (153,600 bytes), in the shared target of that address at scale 1.
TEST_F(PresentThreadTest, AnUntrackedVideoImageIsRebuiltFromItsBytes) {
    test_support::expect_child_ok([] {
        alarm(120);
        namespace fb = test_support::framebuffer;
        constexpr std::uint32_t address = 0x200000, width = 320, height = 240;
        PresentRig rig;
        CHILD_CHECK(rig.open());
        Prism::Present& slot = rig.presents->writeSlot();
        slot = Prism::Present();
        slot.id = 1;
        slot.workloadId = 1;
        // A 16-bit mode showing 320 x 240 pixels from `address`.
        slot.vi.status = 2;
        slot.vi.width = width;
        slot.vi.origin = address + width * 2;
        slot.vi.hStart = (0x6Cu << 16) | 0x2ECu;
        slot.vi.xScale = 0x200;
        // 238 lines: the VI rounds the height it shows to 240.
        slot.vi.vStart = (0x25u << 16) | (0x25u + 2 * (height - 2));
        slot.vi.yScale = 0x400;
        CHILD_CHECK_EQ(slot.vi.fbAddress(), address);
        CHILD_CHECK(slot.vi.fbSize().x == width && slot.vi.fbSize().y == height);
        std::vector<std::uint16_t> values(std::size_t(width) * height);
        slot.fbBytes.resize(values.size() * 2);
        CHILD_CHECK_EQ(slot.fbBytes.size(), 153600u);
        for (std::size_t i = 0; i < values.size(); i++) {
            values[i] = std::uint16_t((i * 2654435761u) >> 9);
            // Guest memory order: every 32-bit word in host order.
            slot.fbBytes[(2 * i) ^ 3] = std::uint8_t(values[i] >> 8);
            slot.fbBytes[(2 * i + 1) ^ 3] = std::uint8_t(values[i]);
        }
        rig.presents->advanceToNextPresent();
        rig.presents->waitForPresentId(1);
        rig.presents->waitForIdle();
        Prism::stopFrameThreads({rig.thread.get()});

        Prism::RenderTarget* target = rig.shared->renderTargetManager.get(
            Prism::RenderTargetKey(address, width, 2, Prism::Framebuffer::Type::Color));
        CHILD_CHECK(target != nullptr && !target->isEmpty());
        CHILD_CHECK(target->width >= width && target->height >= height);
        CHILD_CHECK(target->resolutionScale.x == 1.0f && target->resolutionScale.y == 1.0f);
        const std::vector<std::uint8_t> texels =
            readTexture(*rig.presentWorker, target->texture.get(), target->width, target->height, target->format);
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < height; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                const std::uint8_t* p = &texels[(std::size_t(y) * target->width + x) * 4];
                const std::uint32_t got = fb::encodeColor(test_support::texel::RGBA, 2, {p[0], p[1], p[2], p[3]});
                if (got != values[y * width + x] && wrong++ < 4) {
                    std::printf("pixel (%u, %u): %04x, expected %04x\n", x, y, got, unsigned(values[y * width + x]));
                }
            }
        }
        CHILD_CHECK_EQ(wrong, 0u);
        rig.close();
    });
}

// The video image was last drawn as a depth image: before it is shown, its
// depth target goes into its colour target over the rectangle last written
// (the depth words read as 16-bit colour), and nowhere else. The rectangle is
// in target pixels, as the render thread stores it (its drawn rectangle times
// the resolution scale), and is used as it is at every scale.
TEST_F(PresentThreadTest, AVideoImageLastDrawnAsDepthShowsItsDepthAsColour) {
    for (const std::uint32_t scale : {1u, 2u, 3u}) {
        SCOPED_TRACE(scale);
        test_support::expect_child_ok([scale] {
            alarm(120);
            namespace fb = test_support::framebuffer;
            constexpr std::uint32_t address = 0x100000, width = 32, height = 16, drawnWidth = 12;
            PresentRig rig;
            Prism::RenderTarget* color = nullptr;
            std::vector<std::uint8_t> before;
            CHILD_CHECK(rig.open([&](Prism::SharedQueueResources& shared) {
                shared.resolutionScale = {float(scale), float(scale)};
                Prism::Framebuffer* framebuffer = shared.framebufferManager.get(address, 2, width, height);
                framebuffer->lastWriteType = Prism::Framebuffer::Type::Depth;
                framebuffer->lastWriteRect =
                    Prism::FixedRect(0, 0, std::int32_t(drawnWidth * scale * 4), std::int32_t(height * scale * 4));
                Prism::RenderWorker* worker = rig.presentWorker.get();
                color = shared.renderTargetManager.get(
                    Prism::RenderTargetKey(address, width, 2, Prism::Framebuffer::Type::Color));
                Prism::RenderTarget* depth = shared.renderTargetManager.get(
                    Prism::RenderTargetKey(address, width, 2, Prism::Framebuffer::Type::Depth));
                {
                    Prism::RenderWorkerExecution execution(worker);
                    color->resize(worker, width * scale, height * scale);
                    color->resolutionScale = {float(scale), float(scale)};
                    color->clearColorTarget(worker);
                    depth->resize(worker, width * scale, height * scale);
                    depth->resolutionScale = {float(scale), float(scale)};
                    depth->clearDepthTarget(worker);  // the far plane, 1.0
                }
                before = readTexture(*worker, color->texture.get(), color->width, color->height, color->format);
            }));
            Prism::Present& slot = rig.presents->writeSlot();
            slot = Prism::Present();
            slot.id = 1;
            slot.workloadId = 1;
            slot.vi.status = 2;
            slot.vi.width = width;
            slot.vi.origin = address + width * 2;
            slot.vi.hStart = (0x6Cu << 16) | (0x6Cu + 2 * width);
            slot.vi.xScale = 0x200;
            slot.vi.vStart = (0x25u << 16) | (0x25u + 2 * height);
            slot.vi.yScale = 0x400;
            CHILD_CHECK_EQ(slot.vi.fbAddress(), address);
            rig.presents->advanceToNextPresent();
            rig.presents->waitForPresentId(1);
            rig.presents->waitForIdle();
            Prism::stopFrameThreads({rig.thread.get()});

            CHILD_CHECK_EQ(color->width, width * scale);
            const std::vector<std::uint8_t> after =
                readTexture(*rig.presentWorker, color->texture.get(), color->width, color->height, color->format);
            const std::uint32_t far = fb::encodeDepth(1.0);
            std::size_t wrong = 0;
            for (std::uint32_t y = 0; y < color->height; y++) {
                for (std::uint32_t x = 0; x < color->width; x++) {
                    const std::size_t at = (std::size_t(y) * color->width + x) * 4;
                    const std::uint8_t* p = &after[at];
                    const std::uint32_t got = fb::encodeColor(test_support::texel::RGBA, 2, {p[0], p[1], p[2], p[3]});
                    const std::uint8_t* q = &before[at];
                    const std::uint32_t expected = x < drawnWidth * scale
                                                       ? far
                                                       : fb::encodeColor(test_support::texel::RGBA, 2,
                                                                         {q[0], q[1], q[2], q[3]});
                    if (got != expected && wrong++ < 4) {
                        std::printf("scale %u pixel (%u, %u): %04x, expected %04x\n", scale, x, y, got, expected);
                    }
                }
            }
            CHILD_CHECK_EQ(wrong, 0u);
            CHILD_CHECK(far !=
                        fb::encodeColor(test_support::texel::RGBA, 2, {before[0], before[1], before[2], before[3]}));
            rig.close();
        });
    }
}

}  // namespace
