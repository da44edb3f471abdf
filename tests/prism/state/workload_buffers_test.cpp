// The workload's GPU buffers on lavapipe: every draw-data slot read back after
// an upload, a second upload of the same workload copying only what was
// appended unless the slot had to grow, and the output buffers' sizes, flags
// and computed sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload.hpp"
#include "rhi_test_device.hpp"

namespace {

using Prism::DrawBufferSlot;
using Prism::Workload;
using rhi::RenderFormat;

// One uploaded array as the test sees it: its bytes, its element size in
// bytes, its slot and the formats of its views.
struct UploadedArray {
    const char* name;
    // A copy, not a view, so a list taken earlier still holds the old values after the workload's
    // arrays are overwritten. The second-upload test depends on this.
    std::vector<std::uint8_t> bytes;
    DrawBufferSlot slot;
    std::vector<RenderFormat> formats;
};

// Copies raw memory, so T has to be trivially copyable. The size check is needed because data()
// may be null for an empty vector, and memcpy must not receive a null pointer even for zero bytes.
template <typename T> std::vector<std::uint8_t> bytesOf(const std::vector<T>& v) {
    std::vector<std::uint8_t> bytes(v.size() * sizeof(T));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), v.data(), bytes.size());
    }
    return bytes;
}

// Appends n elements of random bytes.
template <typename T> void appendRandom(std::vector<T>& v, size_t n, std::mt19937& rng) {
    for (size_t i = 0; i < n; i++) {
        // The bytes are drawn one by one and then copied into the value, which works for floats,
        // integers and plain structs alike. Some floats may turn out as NaN; that does no harm
        // because the tests compare bytes, never values.
        T value;
        std::uint8_t raw[sizeof(T)];
        for (std::uint8_t& b : raw) {
            b = std::uint8_t(rng());
        }
        std::memcpy(&value, raw, sizeof(T));
        v.push_back(value);
    }
}

// Every uploaded array grows by `n` vertices' worth (n calls, n tiles, ...).
void appendEverything(Workload& w, size_t n, std::mt19937& rng) {
    // The factors are elements per vertex: with n = 40, positions gains 120 floats and
    // worldIndices 40 entries. A new uploaded array needs a line here and in the list below, or
    // its slot goes untested.
    Prism::DrawData& d = w.drawData;
    appendRandom(d.positions, 3 * n, rng);
    appendRandom(d.velocities, 3 * n, rng);
    appendRandom(d.texcoords, 2 * n, rng);
    appendRandom(d.texcoordVelocities, 2 * n, rng);
    appendRandom(d.colorNormalBytes, 4 * n, rng);
    appendRandom(d.viewProjIndices, n, rng);
    appendRandom(d.worldIndices, n, rng);
    appendRandom(d.fogIndices, n, rng);
    appendRandom(d.lightIndices, n, rng);
    appendRandom(d.lightCounts, n, rng);
    appendRandom(d.lookAtIndices, n, rng);
    appendRandom(d.faceIndices, 3 * n, rng);
    appendRandom(d.modifyPositions, 2 * n, rng);
    appendRandom(d.rdpParams, n, rng);
    appendRandom(d.renderParams, n, rng);
    appendRandom(d.rdpTiles, n, rng);
    appendRandom(d.rspViewports, n, rng);
    appendRandom(d.rspFogs, n, rng);
    appendRandom(d.rspLights, n, rng);
    appendRandom(d.rspLookAts, n, rng);
    appendRandom(d.triPositions, 4 * n, rng);
    appendRandom(d.triTexcoords, 2 * n, rng);
    appendRandom(d.triColors, 4 * n, rng);
}

// The 23 uploads: which array lands in which slot with which views.
std::vector<UploadedArray> uploadedArrays(const Workload& w) {
    // The order of this list matters, because the growth test picks out positions and rdpTiles by
    // their places 0 and 15. An empty format list means the slot has no formatted view;
    // colorNormalBytes has two, reading the same bytes as one unsigned 32-bit value or as four
    // signed 8-bit ones.
    const Prism::DrawData& d = w.drawData;
    return {
        {"positions", bytesOf(d.positions), DrawBufferSlot::Positions, {RenderFormat::R32_FLOAT}},
        {"velocities", bytesOf(d.velocities), DrawBufferSlot::Velocities, {RenderFormat::R32_FLOAT}},
        {"texcoords", bytesOf(d.texcoords), DrawBufferSlot::Texcoords, {RenderFormat::R32_FLOAT}},
        {"texcoordVelocities", bytesOf(d.texcoordVelocities), DrawBufferSlot::TexcoordVelocities, {RenderFormat::R32_FLOAT}},
        {"colorNormalBytes", bytesOf(d.colorNormalBytes), DrawBufferSlot::ColorNormalBytes,
         {RenderFormat::R32_UINT, RenderFormat::R8G8B8A8_SINT}},
        {"viewProjIndices", bytesOf(d.viewProjIndices), DrawBufferSlot::ViewProjIndices, {RenderFormat::R16_UINT}},
        {"worldIndices", bytesOf(d.worldIndices), DrawBufferSlot::WorldIndices, {RenderFormat::R16_UINT}},
        {"fogIndices", bytesOf(d.fogIndices), DrawBufferSlot::FogIndices, {RenderFormat::R16_UINT}},
        {"lightIndices", bytesOf(d.lightIndices), DrawBufferSlot::LightIndices, {RenderFormat::R16_UINT}},
        {"lightCounts", bytesOf(d.lightCounts), DrawBufferSlot::LightCounts, {RenderFormat::R8_UINT}},
        {"lookAtIndices", bytesOf(d.lookAtIndices), DrawBufferSlot::LookAtIndices, {RenderFormat::R16_UINT}},
        {"faceIndices", bytesOf(d.faceIndices), DrawBufferSlot::FaceIndices, {}},
        {"modifyPositions", bytesOf(d.modifyPositions), DrawBufferSlot::ModifyPositions, {RenderFormat::R32_UINT}},
        {"rdpParams", bytesOf(d.rdpParams), DrawBufferSlot::RDPParams, {}},
        {"renderParams", bytesOf(d.renderParams), DrawBufferSlot::RenderParams, {}},
        {"rdpTiles", bytesOf(d.rdpTiles), DrawBufferSlot::RDPTiles, {}},
        {"rspViewports", bytesOf(d.rspViewports), DrawBufferSlot::RSPViewports, {}},
        {"rspFogs", bytesOf(d.rspFogs), DrawBufferSlot::RSPFogs, {}},
        {"rspLights", bytesOf(d.rspLights), DrawBufferSlot::RSPLights, {}},
        {"rspLookAts", bytesOf(d.rspLookAts), DrawBufferSlot::RSPLookAts, {}},
        {"triPositions", bytesOf(d.triPositions), DrawBufferSlot::TriPositions, {}},
        {"triTexcoords", bytesOf(d.triTexcoords), DrawBufferSlot::TriTexcoords, {}},
        {"triColors", bytesOf(d.triColors), DrawBufferSlot::TriColors, {}},
    };
}

// Gives each test its own worker and uploader, so no pending upload or recorded command carries
// over from one test to the next.
class WorkloadBuffersTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        // The base class has to run first, because the worker and the uploader are both built on
        // its device.
        GpuTest::SetUp();
        worker = std::make_unique<Prism::RenderWorker>(device, "Framebuffer Graphics", rhi::RenderCommandListType::DIRECT);
        uploader = std::make_unique<Prism::BufferUploader>(device);
    }

    void TearDown() override {
        // Released in reverse order of creation and before the base class tears down, while the
        // device they were made from still exists.
        uploader.reset();
        worker.reset();
        GpuTest::TearDown();
    }

    // The full synchronisation's steps: ranges, upload, copies, then the
    // ranges move on.
    void upload(Workload& w) {
        // Fixes the span of elements to send, from the first one not yet uploaded to the current
        // end of each array. Arrays must therefore be filled before this call.
        w.updateDrawDataRanges();
        w.uploadDrawData(worker.get(), uploader.get());
        worker->commandList->begin();
        // The copies are recorded between two sets of barriers, so that each buffer is prepared
        // for the copy and then made ready for use again.
        uploader->commandListBeforeBarriers(worker.get());
        uploader->commandListCopyResources(worker.get());
        uploader->commandListAfterBarriers(worker.get());
        worker->commandList->end();
        // The uploader must have finished its own work before the recorded copies run, and the
        // worker must have finished before the ranges move on.
        uploader->wait();
        worker->execute();
        worker->wait();
        // Marks the current elements as uploaded. Without this step the next upload would start
        // from the old position and send the same elements again.
        w.nextDrawDataRanges();
    }

    // Returns the first `size` bytes of a slot, which must not exceed its allocation. The spare
    // space behind the array is left out because its contents are not defined by the upload.
    std::vector<std::uint8_t> readSlot(const Prism::BufferPair& pair, size_t size) {
        auto readback = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(size));
        {
            // The inner scope ends the execution object before the readback buffer is read, so its
            // destructor has run by then.
            Prism::RenderWorkerExecution execution(worker.get());
            worker->commandList->copyBufferRegion(readback.get(), pair.buffer.get(), size);
        }
        return readBuffer(readback.get(), size);
    }

    std::unique_ptr<Prism::RenderWorker> worker;
    std::unique_ptr<Prism::BufferUploader> uploader;
};

TEST_F(WorkloadBuffersTest, EverySlotReadsBackItsArray) {
    std::mt19937 rng(7);
    Workload w;
    // With 37 vertices the positions take 111 floats or 444 bytes, which is no multiple of 256, so
    // the rounding of the allocation is put to use.
    appendEverything(w, 37, rng);
    upload(w);

    for (const UploadedArray& array : uploadedArrays(w)) {
        SCOPED_TRACE(array.name);
        const Prism::BufferPair& pair = w.drawBuffers[array.slot];
        // Stops here if the slot was never created, because reading it back would use the null
        // buffer.
        ASSERT_NE(pair.buffer, nullptr);
        EXPECT_GE(pair.allocatedSize, array.bytes.size());
        EXPECT_EQ(pair.allocatedSize % 256, 0u);
        EXPECT_EQ(pair.formattedViews.size(), array.formats.size());
        EXPECT_EQ(readSlot(pair, array.bytes.size()), array.bytes);
    }
    // The render thread's slots are not touched by this upload.
    for (DrawBufferSlot slot : {DrawBufferSlot(14), DrawBufferSlot(15), DrawBufferSlot::GPUTiles, DrawBufferSlot::WorldTransforms,
                                DrawBufferSlot::ViewProjTransforms, DrawBufferSlot::PrevWorldTransforms,
                                DrawBufferSlot::InvTWorldTransforms}) {
        // The workload is new and has had a single upload, so a null buffer proves that this
        // upload did not create the slot.
        EXPECT_EQ(w.drawBuffers[slot].buffer, nullptr) << int(slot);
    }
}

// The second upload of one workload copies only the appended elements: the
// test overwrites the old prefix on the CPU and the GPU keeps the first
// values. A slot that has to grow is recreated and copied from element 0.
TEST_F(WorkloadBuffersTest, ASecondUploadCopiesOnlyWhatWasAppendedUnlessTheSlotGrew) {
    std::mt19937 rng(11);
    Workload w;
    appendEverything(w, 40, rng);
    upload(w);
    // Has to be taken before the arrays are replaced, since these bytes are what the GPU should
    // still hold afterwards for slots that did not grow.
    const std::vector<UploadedArray> first = uploadedArrays(w);
    std::vector<std::uint64_t> firstSizes;
    for (const UploadedArray& array : first) {
        // Stored in the same order as the list, so one index serves both in the comparisons below.
        firstSizes.push_back(w.drawBuffers[array.slot].allocatedSize);
    }

    // Overwrite everything uploaded so far with other values of the same
    // sizes, then append: a few elements everywhere, many to two arrays.
    Workload fresh;
    appendEverything(fresh, 40, rng);
    // Replaces the arrays but not the workload's upload ranges, which still say that 40 vertices'
    // worth has been sent. The new arrays have the same lengths, so those ranges still fit and the
    // changed prefix goes unnoticed.
    w.drawData = fresh.drawData;
    // Together with the 4 added everywhere this gives 40 + 30 + 4 = 74 tiles. The positions reach
    // 120 + 90 + 12 = 222 floats.
    appendRandom(w.drawData.rdpTiles, 30, rng);
    appendRandom(w.drawData.positions, 90, rng);
    appendEverything(w, 4, rng);
    upload(w);

    const std::vector<UploadedArray> second = uploadedArrays(w);
    int grown = 0;
    for (size_t i = 0; i < second.size(); i++) {
        SCOPED_TRACE(second[i].name);
        const Prism::BufferPair& pair = w.drawBuffers[second[i].slot];
        const std::vector<std::uint8_t> gpu = readSlot(pair, second[i].bytes.size());
        const size_t oldSize = first[i].bytes.size();
        // A changed allocation size is the sign that the slot was recreated, as growing always
        // yields a larger size.
        if (pair.allocatedSize != firstSizes[i]) {
            // Recreated: everything comes from the CPU array as it is now.
            grown++;
            EXPECT_EQ(gpu, second[i].bytes);
        } else {
            // Old bytes come from the first list and just the tail from the second. For velocities
            // that is 480 bytes of the first upload followed by 48 appended ones, which still fit
            // into the slot.
            std::vector<std::uint8_t> expected = first[i].bytes;
            expected.insert(expected.end(), second[i].bytes.begin() + oldSize, second[i].bytes.end());
            EXPECT_EQ(gpu, expected);
        }
    }
    // 40 tiles of 64 bytes got 3840 bytes, 74 need 4736; 120 position
    // floats got 768 bytes, 222 need 888. 44 of the others still fit.
    EXPECT_NE(w.drawBuffers[DrawBufferSlot::RDPTiles].allocatedSize, firstSizes[15]);
    // The indices 0 here and 15 above are places in the list of uploaded arrays and have to follow
    // any reordering of it.
    EXPECT_NE(w.drawBuffers[DrawBufferSlot::Positions].allocatedSize, firstSizes[0]);
    // Some slots grew and some did not, so both branches of the loop above were really tested.
    EXPECT_GT(grown, 0);
    EXPECT_LT(grown, int(second.size()));
}

// Repeats the first steps of an upload by hand, because the ranges have to be inspected before
// they move on again.
TEST_F(WorkloadBuffersTest, NothingAppendedCopiesNothing) {
    std::mt19937 rng(3);
    Workload w;
    appendEverything(w, 5, rng);
    upload(w);
    w.updateDrawDataRanges();
    for (const Prism::DrawDataRangePair& range : w.drawRanges) {
        // The earlier upload moved each range to the end of its array, so with nothing appended
        // the start and the end coincide.
        EXPECT_EQ(range.first, range.end);
    }
    w.uploadDrawData(worker.get(), uploader.get());
    uploader->wait();
    for (const Prism::BufferUploader::Upload& u : uploader->uploads) {
        // The uploader may keep entries for the slots, but none of them may describe a copy. No
        // commands are recorded here, since there is nothing to execute.
        EXPECT_FALSE(u.valid());
    }
}

// A row starts from a buffer of `allocated` bytes, or from none when it is 0, and then asks for
// `bytes`. `recreated` decides which pointer and which computed size are expected.
struct OutputBufferCase {
    std::uint64_t allocated;
    std::uint64_t bytes;
    std::uint64_t expectedAllocated;
    bool recreated;
};

TEST_F(WorkloadBuffersTest, OutputBufferGrowsToHalfAgainInMultiplesOf256) {
    // A request that fits keeps the buffer, even at exactly 256 or when it asks for less. A larger
    // one gets half as much again, rounded up: 1000 becomes 1500 and then 1536, and 257 becomes
    // 385 and then 512. Asking for nothing on an empty buffer creates nothing.
    const OutputBufferCase cases[] = {
        {0, 100, 256, true},  {0, 1000, 1536, true}, {0, 0, 0, false},
        {256, 256, 256, false}, {256, 200, 256, false}, {256, 257, 512, true},
    };
    for (const OutputBufferCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allocated << " -> " << c.bytes);
        Prism::ComputedBuffer buffer;
        if (c.allocated != 0) {
            // Works the growth rule backwards to get the starting size: 256 * 2 / 3 is 170, half
            // again is 255, and rounding up gives 256. The assertion confirms it before the real
            // call.
            Prism::updateOutputBuffer(worker.get(), buffer, c.allocated * 2 / 3, 0);
            ASSERT_EQ(buffer.allocatedSize, c.allocated);
        }
        // Null for rows that start without a buffer, so the pointer checks below also cover a
        // first creation and a request that creates nothing.
        const rhi::RenderBuffer* old = buffer.buffer.get();
        // A marker value: it must survive when the buffer is kept and be zeroed when it is
        // replaced, because the computed contents are then gone.
        buffer.computedSize = 48;
        Prism::updateOutputBuffer(worker.get(), buffer, c.bytes, rhi::RenderBufferFlag::VERTEX);
        EXPECT_EQ(buffer.allocatedSize, c.expectedAllocated);
        EXPECT_EQ(buffer.computedSize, c.recreated ? 0u : 48u);
        if (c.recreated) {
            ASSERT_NE(buffer.buffer, nullptr);
            EXPECT_NE(buffer.buffer.get(), old);
        } else {
            EXPECT_EQ(buffer.buffer.get(), old);
        }
    }
}

TEST_F(WorkloadBuffersTest, OutputBuffersFollowTheVertexCountAndTheVertexZTests) {
    Workload w;
    // The length of worldIndices stands for the vertex count here; the other per-vertex arrays can
    // stay empty. Ten vertices need 160 and 80 bytes, which grow to 240 and 120 and both round up
    // to 256.
    w.drawData.worldIndices.resize(10);
    w.updateOutputBuffers(worker.get());
    // A reference, so the checks after the second update see the new sizes through it.
    const Prism::OutputBuffers& out = w.outputBuffers;
    // 16, 8 and 16 bytes per vertex, half again, in multiples of 256.
    EXPECT_EQ(out.screenPosBuffer.allocatedSize, 256u);
    EXPECT_EQ(out.screenTcBuffer.allocatedSize, 256u);
    EXPECT_EQ(out.worldVelBuffer.allocatedSize, 256u);
    // No vertex-Z tests: that buffer is never created.
    EXPECT_EQ(out.testZIndexBuffer.buffer, nullptr);
    EXPECT_EQ(out.testZIndexBuffer.allocatedSize, 0u);

    w.drawData.worldIndices.resize(100);
    // This buffer is sized by its own count and not by the vertices: 300 entries of 4 bytes make
    // 1200 bytes.
    w.vertexTestZIndexCount = 300;
    w.updateOutputBuffers(worker.get());
    EXPECT_EQ(out.screenPosBuffer.allocatedSize, 2560u);  // 1600 * 3 / 2 = 2400
    EXPECT_EQ(out.screenTcBuffer.allocatedSize, 1280u);   // 800 * 3 / 2 = 1200
    EXPECT_EQ(out.screenColBuffer.allocatedSize, 2560u);
    EXPECT_EQ(out.worldPosBuffer.allocatedSize, 2560u);
    EXPECT_EQ(out.worldNormBuffer.allocatedSize, 2560u);
    EXPECT_EQ(out.worldVelBuffer.allocatedSize, 2560u);
    EXPECT_EQ(out.testZIndexBuffer.allocatedSize, 2048u);  // 1200 * 3 / 2 = 1800
}

TEST_F(WorkloadBuffersTest, ResetsZeroTheComputedSizesOfTheirThreeBuffers) {
    Workload w;
    // The order gives the expected lists their meaning: the first three belong to the RSP reset,
    // the next three to the world reset, and the last one to neither.
    Prism::ComputedBuffer* all[] = {&w.outputBuffers.screenPosBuffer, &w.outputBuffers.screenTcBuffer,
                                    &w.outputBuffers.screenColBuffer, &w.outputBuffers.worldPosBuffer,
                                    &w.outputBuffers.worldNormBuffer, &w.outputBuffers.worldVelBuffer,
                                    &w.outputBuffers.testZIndexBuffer};
    auto fill = [&] {
        for (Prism::ComputedBuffer* b : all) {
            b->computedSize = 64;
        }
    };
    auto computed = [&] {
        std::vector<std::uint64_t> sizes;
        for (Prism::ComputedBuffer* b : all) {
            sizes.push_back(b->computedSize);
        }
        return sizes;
    };
    // Refilled before each reset, so a zero can come only from the call being tested and not from
    // an earlier one.
    fill();
    w.resetRSPOutputBuffers();
    EXPECT_EQ(computed(), (std::vector<std::uint64_t>{0, 0, 0, 64, 64, 64, 64}));
    fill();
    w.resetWorldOutputBuffers();
    EXPECT_EQ(computed(), (std::vector<std::uint64_t>{64, 64, 64, 0, 0, 0, 64}));
    fill();
    w.reset();
    // The full reset clears both groups but leaves the computed size of the vertex-Z index buffer
    // at 64, so code that relies on that size being zero has to clear it elsewhere.
    EXPECT_EQ(computed(), (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 0, 64}));
}

}  // namespace
