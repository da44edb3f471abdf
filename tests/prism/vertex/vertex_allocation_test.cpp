// Steady frames of the vertex passes allocate nothing: after two warm-up
// frames, further frames of the workload's upload and output-buffer steps and
// of the passes' process and recording make no heap allocation.
// Every operator new of this binary is counted while counting is on, except
// those made on behalf of the Vulkan loader, driver or validation layer (the
// layer allocates for its bookkeeping on descriptor updates and recording).
#include <gtest/gtest.h>

#include <memory>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_rsp_processor.hpp"
#include "prism/prism_vertex_processor.hpp"
#include "prism/prism_workload.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"
#include "support/vulkan_allocation_counter.hpp"
#include "vertex_scene.hpp"

#include <utility>
#include <vector>

namespace {

using namespace vertex_scene;
using test_support::vulkan_allocation_counter::allocations;
using test_support::vulkan_allocation_counter::counting;

class VertexAllocationTest : public rhi_test::GpuTest {};

TEST_F(VertexAllocationTest, SteadyFramesOfBothPassesAllocateNothing) {
    Prism::ShaderLibrary library(false, false);
    library.setupCommonShaders(rhi_test::testDevice().renderInterface.get(), device);
    Prism::RenderWorker worker(device, "Workload Graphics", rhi::RenderCommandListType::DIRECT);
    Prism::BufferUploader uploader(device);
    Prism::RSPProcessor rsp(device);
    Prism::VertexProcessor vertex(device);

    Random r(3);
    Prism::Workload w;
    addTransforms(w, r);
    addVertices(w, r, 300);
    w.drawData.modifyPositions = {2, 0x00100010u};
    w.updateDrawDataRanges();
    w.uploadDrawData(&worker, &uploader);
    uploader.wait();
    // The matrices, as the full synchronisation's second batch uploads them.
    std::vector<Prism::BufferUploader::Upload> transforms;
    const Prism::DrawData& d = w.drawData;
    for (auto [array, slot] : {std::pair{&d.worldTransforms, Prism::DrawBufferSlot::WorldTransforms},
                               std::pair{&d.viewProjTransforms, Prism::DrawBufferSlot::ViewProjTransforms},
                               std::pair{&d.prevWorldTransforms, Prism::DrawBufferSlot::PrevWorldTransforms},
                               std::pair{&d.invTWorldTransforms, Prism::DrawBufferSlot::InvTWorldTransforms}}) {
        Prism::BufferUploader::Upload upload;
        upload.data = array->data();
        upload.end = array->size();
        upload.stride = 64;
        upload.bufferFlags = rhi::RenderBufferFlag::STORAGE;
        upload.destination = &w.drawBuffers[slot];
        transforms.push_back(upload);
    }
    uploader.submit(&worker, transforms);
    uploader.wait();
    w.updateOutputBuffers(&worker);

    auto steadyFrame = [&] {
        // The workload's own steps of a frame: nothing new to copy, buffers
        // large enough.
        w.updateDrawDataRanges();
        w.uploadDrawData(&worker, &uploader);
        w.updateOutputBuffers(&worker);
        uploader.wait();
        w.nextDrawDataRanges();
        w.resetRSPOutputBuffers();
        rsp.process({&worker, &w.drawData, &w.drawBuffers, &w.outputBuffers, 0.5f, 0.5f});
        w.resetWorldOutputBuffers();
        vertex.process({&worker, &w.drawData, &w.drawBuffers, &w.outputBuffers, 0.5f, 0.5f});
        worker.commandList->begin();
        rsp.recordCommandList(&worker, &library, &w.outputBuffers);
        vertex.recordCommandList(&worker, &library, &w.outputBuffers);
        worker.commandList->end();
    };
    steadyFrame();
    steadyFrame();

    allocations = 0;
    counting = true;
    for (int i = 0; i < 20; i++) {
        steadyFrame();
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(rsp.processCB.vertexCount, 300u);
    EXPECT_EQ(vertex.worldCB.vertexCount, 300u);
}

}  // namespace
