// Steady frames of the framebuffer renderer allocate nothing: after two
// warm-up frames of the hand-built workload, addFramebuffer, recordSetup and
// recordFramebuffer make no heap allocation of their own (what the Vulkan
// loader, driver and validation layer allocate is left out).
#include "renderer_fixture.hpp"
#include "support/allocation_counter.hpp"

using namespace fbr_test;
using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;
using test_support::allocation_counter::leave_out_vulkan;

namespace {

// Runs four frames over the same workload and objects, and switches the counter on only around the
// three calls under test. The other per-frame steps, such as uploads and tile creation, run with
// it off and may allocate.
TEST_F(FramebufferRendererGpuTest, SteadyFramesOfAddingAndRecordingAllocateNothing) {
    cacheSpriteTexture(SpriteHash, 0);
    Prism::Workload w;
    buildWorkload(w);
    Prism::FramebufferRenderer renderer(worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan,
                                        environment->library());
    const Scale& s = scales()[1];
    std::uint32_t width = 0, height = 0, misalignment = 0;
    Prism::RenderTarget::computeScaledSize(NativeWidth, NativeHeight, s.scale, width, height, misalignment);
    rhi::RenderMultisampling multisampling;
    Prism::RenderTarget color(0x100000, Prism::Framebuffer::Type::Color, multisampling, false);
    Prism::RenderTarget depth(0x200000, Prism::Framebuffer::Type::Depth, multisampling, false);
    Prism::RenderFramebufferStorage storage;
    {
        // The block ends this execution before the loop opens its own on the same worker.
        Prism::RenderWorkerExecution execution(worker.get());
        color.setupColor(worker.get(), width, height);
        depth.setupDepth(worker.get(), width, height);
        storage.setup(device, {}, &color, &depth);
    }
    // One set of parameters serves all four frames. It points at the worker, the storage and the
    // workload, which therefore have to outlive the loop.
    Prism::FramebufferRenderer::DrawParams p;
    p.worker = worker.get();
    p.fbStorage = &storage;
    p.workload = &w;
    p.fbWidth = NativeWidth;
    p.fbHeight = NativeHeight;
    p.targetWidth = width;
    p.targetHeight = height;
    p.rasterShaderCache = environment->cache();
    p.resolutionScale = s.scale;
    p.ubershadersOnly = true;
    // Built before the loop, so that the vector's own allocation is not charged to recordSetup.
    const std::vector<Prism::BufferUploader*> uploaders = {drawUploader.get(), tileUploader.get()};
    std::vector<Prism::BufferUploader::Upload> tiles(1);
    // This pointer and size are taken once, while createGPUTiles writes to the same array in each
    // frame; the array must not be resized or reallocated in between.
    tiles[0].data = w.drawData.gpuTiles.data();
    tiles[0].end = w.drawData.gpuTiles.size();
    tiles[0].stride = sizeof(interop::GPUTile);
    tiles[0].bufferFlags = rhi::RenderBufferFlag::STORAGE;
    tiles[0].destination = &w.drawBuffers[Prism::DrawBufferSlot::GPUTiles];
    w.resetDrawDataRanges();
    w.updateDrawDataRanges();
    std::uint64_t counted[3] = {0, 0, 0};
    for (int frame = 0; frame < 4; frame++) {
        Prism::RenderWorkerExecution execution(worker.get());
        renderer.updateTextureCache(textureCache.get());
        renderer.resetFramebuffers(worker.get(), false, 1.0f, multisampling);
        renderer.createGPUTiles(w.drawData.callTiles.data(), std::uint32_t(w.drawData.callTiles.size()),
                                w.drawData.gpuTiles.data(), nullptr, textureCache.get(), 1);
        w.uploadDrawData(worker.get(), drawUploader.get());
        tileUploader->submit(worker.get(), tiles);
        // Frames 0 and 1 let containers grow to their working size; frames 2 and 3 are measured.
        const bool steady = frame >= 2;
        leave_out_vulkan = true;
        // Discards whatever was counted earlier, so that addFramebuffer starts from zero.
        allocations = 0;
        counting = steady;
        renderer.addFramebuffer(p);
        counting = false;
        // The exchange reads the counter and clears it in one step, so the next measured call does
        // not inherit this one's allocations.
        counted[0] += allocations.exchange(0);
        renderer.endFramebuffers(worker.get(), &w.drawBuffers, &w.outputBuffers, false);
        // Counting resumes only now, which leaves endFramebuffers out of all three totals.
        counting = steady;
        renderer.recordSetup(worker.get(), uploaders, nullptr, nullptr, &w.outputBuffers, false);
        counting = false;
        counted[1] += allocations.exchange(0);
        counting = steady;
        renderer.recordFramebuffer(worker.get(), 0);
        counting = false;
        counted[2] += allocations.exchange(0);
        worker->commandList->setFramebuffer(nullptr);
        // The uploaders are waited for before advanceFrame and before the next frame submits to
        // them again.
        renderer.waitForUploaders();
        renderer.advanceFrame(false);
    }
    // Each total covers both measured frames, so one allocation per frame would show as 2. The
    // message names the call at fault.
    EXPECT_EQ(counted[0], 0u) << "addFramebuffer";
    EXPECT_EQ(counted[1], 0u) << "recordSetup";
    EXPECT_EQ(counted[2], 0u) << "recordFramebuffer";
}

}  // namespace
