// Buffer uploader: buffer growth on submit, the CPU copy of each valid range on
// the "Prism Buffer" thread, and the barriers and copies recorded into the
// caller's list, read back on lavapipe with validation.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "buffer_uploader_fixture.hpp"
#include "rhi_vulkan.h"

using namespace rhi;
using Prism::BufferPair;
using Prism::BufferUploader;
using uploader_test::BufferUploaderTest;
using uploader_test::RecordingList;
using uploader_test::RecordingWorker;
using uploader_test::bytesOf;
using uploader_test::upload;

namespace {

std::vector<uint32_t> sequence(size_t count, uint32_t seed) {
    std::vector<uint32_t> values(count);
    for (size_t i = 0; i < count; i++) {
        values[i] = uint32_t(i) * 2654435761u + seed;
    }
    return values;
}

const RenderBufferDesc& descOf(const std::unique_ptr<RenderBuffer>& buffer) { return static_cast<VulkanBuffer*>(buffer.get())->desc; }

// Uploads to empty pairs: both buffers are created at one and a half times the
// needed size, never below 256 bytes, rounded up to 256, and every element
// reaches both buffers.
TEST_F(BufferUploaderTest, GrowthOfEmptyPairs) {
    struct Case {
        uint64_t count;
        uint64_t stride;
        uint64_t allocated;
    };
    const Case cases[] = {
        {40, 4, 256},       // 160 bytes needed
        {100, 4, 768},      // 400 -> 600 -> 768
        {1000, 16, 24064},  // 16000 -> 24000 -> 24064
        {1, 1, 256},
        {170, 1, 256},      // 3 x 510 is below 512
        {171, 1, 256},      // 513 / 2 = 256
        {172, 1, 512},      // 516 / 2 = 258 -> 512
        {512, 1, 768},
    };
    BufferUploader uploader(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " elements of " << c.stride << " bytes");
        const std::vector<uint8_t> data = [&] {
            std::vector<uint8_t> bytes(c.count * c.stride);
            for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 13 + c.stride);
            return bytes;
        }();
        BufferPair pair;
        BufferUploader::Upload u = upload(data, 0, data.size(), pair, RenderBufferFlag::STORAGE | RenderBufferFlag::VERTEX);
        u.stride = c.stride;
        u.end = c.count;
        uploader.submit(worker.get(), {u});
        record({&uploader});

        EXPECT_EQ(pair.allocatedSize, c.allocated);
        ASSERT_NE(pair.uploadBuffer, nullptr);
        ASSERT_NE(pair.buffer, nullptr);
        EXPECT_EQ(descOf(pair.uploadBuffer).size, c.allocated);
        EXPECT_EQ(descOf(pair.uploadBuffer).heapType, RenderHeapType::UPLOAD);
        EXPECT_EQ(descOf(pair.uploadBuffer).flags, 0u);
        EXPECT_EQ(descOf(pair.buffer).size, c.allocated);
        EXPECT_EQ(descOf(pair.buffer).heapType, RenderHeapType::DEFAULT);
        EXPECT_EQ(descOf(pair.buffer).flags, RenderBufferFlag::STORAGE | RenderBufferFlag::VERTEX);
        EXPECT_TRUE(pair.formattedViews.empty());

        const std::vector<uint8_t> onDevice = readDeviceBuffer(pair);
        const std::vector<uint8_t> staged = readUploadBuffer(pair);
        EXPECT_EQ(std::vector<uint8_t>(onDevice.begin(), onDevice.begin() + data.size()), data);
        EXPECT_EQ(std::vector<uint8_t>(staged.begin(), staged.begin() + data.size()), data);
    }
}

// An update of [10, 20) that fits keeps both buffers and carries only those
// elements: the rest keep what the first upload wrote, in both buffers, even
// though the CPU array changed everywhere.
TEST_F(BufferUploaderTest, UpdateOfARangeLeavesTheOtherElementsIntact) {
    BufferUploader uploader(device);
    BufferPair pair;
    std::vector<uint32_t> values = sequence(100, 1);
    const std::vector<uint32_t> first = values;
    uploader.submit(worker.get(), {upload(values, 0, 100, pair)});
    record({&uploader});
    ASSERT_EQ(pair.allocatedSize, 768u);
    const RenderBuffer* buffer = pair.buffer.get();
    const RenderBuffer* staging = pair.uploadBuffer.get();

    values = sequence(100, 7777);
    uploader.submit(worker.get(), {upload(values, 10, 20, pair)});
    EXPECT_EQ(uploader.uploads[0].begin, 10u);
    record({&uploader});

    EXPECT_EQ(pair.buffer.get(), buffer);
    EXPECT_EQ(pair.uploadBuffer.get(), staging);
    EXPECT_EQ(pair.allocatedSize, 768u);
    std::vector<uint32_t> expected = first;
    std::copy(values.begin() + 10, values.begin() + 20, expected.begin() + 10);
    const std::vector<uint8_t> expectedBytes = bytesOf(expected, 0, expected.size());
    const std::vector<uint8_t> onDevice = readDeviceBuffer(pair);
    const std::vector<uint8_t> staged = readUploadBuffer(pair);
    EXPECT_EQ(std::vector<uint8_t>(onDevice.begin(), onDevice.begin() + expectedBytes.size()), expectedBytes);
    EXPECT_EQ(std::vector<uint8_t>(staged.begin(), staged.begin() + expectedBytes.size()), expectedBytes);
}

// An upload needing more than the allocated size recreates both buffers and
// the views, and copies from element 0 whatever begin it asked for.
TEST_F(BufferUploaderTest, GrowingRecreatesBuffersAndViewsAndCopiesFromZero) {
    BufferUploader uploader(device);
    BufferPair pair;
    const std::vector<RenderFormat> formats = {RenderFormat::R32_FLOAT, RenderFormat::R32_UINT};
    std::vector<uint32_t> values = sequence(10, 3);
    uploader.submit(worker.get(), {upload(values, 0, 10, pair, RenderBufferFlag::FORMATTED, formats)});
    record({&uploader});
    ASSERT_EQ(pair.allocatedSize, 256u);
    ASSERT_EQ(pair.formattedViews.size(), 2u);
    for (const auto& view : pair.formattedViews) {
        EXPECT_EQ(static_cast<VulkanBufferFormattedView*>(view.get())->buffer, pair.buffer.get());
    }

    values = sequence(200, 99);
    uploader.submit(worker.get(), {upload(values, 150, 200, pair, RenderBufferFlag::FORMATTED, formats)});
    EXPECT_EQ(uploader.uploads[0].begin, 0u);
    EXPECT_EQ(uploader.uploads[0].end, 200u);
    record({&uploader});

    EXPECT_EQ(pair.allocatedSize, 1280u);  // 800 -> 1200 -> 1280
    EXPECT_EQ(descOf(pair.buffer).size, 1280u);
    EXPECT_EQ(descOf(pair.buffer).flags, RenderBufferFlag::FORMATTED);
    EXPECT_EQ(descOf(pair.uploadBuffer).size, 1280u);
    ASSERT_EQ(pair.formattedViews.size(), 2u);
    for (const auto& view : pair.formattedViews) {
        EXPECT_EQ(static_cast<VulkanBufferFormattedView*>(view.get())->buffer, pair.buffer.get());
    }
    const std::vector<uint8_t> onDevice = readDeviceBuffer(pair);
    EXPECT_EQ(std::vector<uint8_t>(onDevice.begin(), onDevice.begin() + 800), bytesOf(values, 0, 200));
}

// Three uploaders, each with its own pairs and strides, in one list: every
// pair reads back equal to its array, again after a second round of partial
// updates.
TEST_F(BufferUploaderTest, ThreeUploadersInOneListReadBackTheirArrays) {
    BufferUploader a(device), b(device), c(device);
    BufferPair pa1, pa2, pb, pc;
    std::vector<uint32_t> words = sequence(300, 5);
    std::vector<uint64_t> longs(77);
    std::iota(longs.begin(), longs.end(), 0x1000000000ull);
    std::vector<uint8_t> smalls(1001);
    for (size_t i = 0; i < smalls.size(); i++) smalls[i] = uint8_t(i * 31);
    std::vector<uint32_t> more = sequence(64, 11);

    const auto check = [&] {
        const auto deviceBytes = [&](const BufferPair& pair, size_t size) {
            const std::vector<uint8_t> bytes = readDeviceBuffer(pair);
            return std::vector<uint8_t>(bytes.begin(), bytes.begin() + size);
        };
        EXPECT_EQ(deviceBytes(pa1, words.size() * 4), bytesOf(words, 0, words.size()));
        EXPECT_EQ(deviceBytes(pa2, more.size() * 4), bytesOf(more, 0, more.size()));
        EXPECT_EQ(deviceBytes(pb, longs.size() * 8), bytesOf(longs, 0, longs.size()));
        EXPECT_EQ(deviceBytes(pc, smalls.size()), smalls);
    };

    a.submit(worker.get(), {upload(words, 0, words.size(), pa1), upload(more, 0, more.size(), pa2)});
    b.submit(worker.get(), {upload(longs, 0, longs.size(), pb)});
    c.submit(worker.get(), {upload(smalls, 0, smalls.size(), pc, RenderBufferFlag::INDEX)});
    record({&a, &b, &c});
    check();

    for (size_t i = 100; i < 140; i++) words[i] ^= 0xFFFFu;
    for (size_t i = 0; i < 5; i++) longs[i] = ~longs[i];
    for (size_t i = 990; i < 1001; i++) smalls[i] = uint8_t(~smalls[i]);
    a.submit(worker.get(), {upload(words, 100, 140, pa1), upload(more, 0, 0, pa2)});
    b.submit(worker.get(), {upload(longs, 0, 5, pb)});
    c.submit(worker.get(), {upload(smalls, 990, 1001, pc, RenderBufferFlag::INDEX)});
    record({&a, &b, &c});
    check();
}

// The recorded commands: one write barrier per valid upload at the copy stage,
// one copy of [begin, end) per valid upload at the same offset in both
// buffers, one read barrier per valid upload for all three stages. Invalid
// uploads are skipped.
TEST_F(BufferUploaderTest, RecordsBarriersAndCopiesOfValidUploadsOnly) {
    BufferUploader uploader(device);
    RecordingWorker recording(device);
    BufferPair p1, p2, p3;
    const std::vector<uint32_t> words = sequence(50, 1);
    const std::vector<uint64_t> longs(40, 7);
    // p3 first gets buffers, so its later null upload is not a growth.
    uploader.submit(&recording.worker, {upload(words, 0, 50, p3)});
    uploader.wait();

    BufferUploader::Upload nullData = upload(words, 0, 10, p3);
    nullData.data = nullptr;
    uploader.submit(&recording.worker, {upload(words, 0, 50, p1), nullData, upload(longs, 4, 12, p2)});
    uploader.wait();
    recording.list->barrierCalls.clear();
    recording.list->copies.clear();
    recording.recordAll(uploader);

    // p2 was empty: its upload now starts at 0.
    const RecordingList& l = *recording.list;
    ASSERT_EQ(l.barrierCalls.size(), 2u);
    EXPECT_EQ(l.barrierCalls[0].stages, uint32_t(RenderBarrierStage::COPY));
    ASSERT_EQ(l.barrierCalls[0].buffers.size(), 2u);
    EXPECT_EQ(l.barrierCalls[0].buffers[0].buffer, p1.buffer.get());
    EXPECT_EQ(l.barrierCalls[0].buffers[0].access, uint32_t(RenderBufferAccess::WRITE));
    EXPECT_EQ(l.barrierCalls[0].buffers[1].buffer, p2.buffer.get());
    EXPECT_EQ(l.barrierCalls[0].buffers[1].access, uint32_t(RenderBufferAccess::WRITE));
    EXPECT_EQ(l.barrierCalls[0].textureCount, 0u);
    EXPECT_EQ(l.barrierCalls[1].stages, uint32_t(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY));
    ASSERT_EQ(l.barrierCalls[1].buffers.size(), 2u);
    EXPECT_EQ(l.barrierCalls[1].buffers[0].buffer, p1.buffer.get());
    EXPECT_EQ(l.barrierCalls[1].buffers[0].access, uint32_t(RenderBufferAccess::READ));
    EXPECT_EQ(l.barrierCalls[1].buffers[1].buffer, p2.buffer.get());
    EXPECT_EQ(l.barrierCalls[1].buffers[1].access, uint32_t(RenderBufferAccess::READ));

    ASSERT_EQ(l.copies.size(), 2u);
    EXPECT_EQ(l.copies[0].destination, p1.buffer.get());
    EXPECT_EQ(l.copies[0].source, p1.uploadBuffer.get());
    EXPECT_EQ(l.copies[0].destinationOffset, 0u);
    EXPECT_EQ(l.copies[0].sourceOffset, 0u);
    EXPECT_EQ(l.copies[0].size, 200u);
    EXPECT_EQ(l.copies[1].destination, p2.buffer.get());
    EXPECT_EQ(l.copies[1].source, p2.uploadBuffer.get());
    EXPECT_EQ(l.copies[1].destinationOffset, 0u);
    EXPECT_EQ(l.copies[1].sourceOffset, 0u);
    EXPECT_EQ(l.copies[1].size, 96u);

    // A range that fits travels at its own offset.
    recording.list->barrierCalls.clear();
    recording.list->copies.clear();
    uploader.submit(&recording.worker, {upload(longs, 4, 12, p2)});
    uploader.wait();
    recording.recordAll(uploader);
    ASSERT_EQ(l.copies.size(), 1u);
    EXPECT_EQ(l.copies[0].destinationOffset, 32u);
    EXPECT_EQ(l.copies[0].sourceOffset, 32u);
    EXPECT_EQ(l.copies[0].size, 64u);
}

// Uploads that are not valid: null data on an empty pair still creates its
// buffers at the computed size; a batch with no valid upload records neither
// barriers nor copies, and wait returns once the thread has looked at it.
TEST_F(BufferUploaderTest, BatchWithoutValidUploadsRecordsNothing) {
    BufferUploader uploader(device);
    RecordingWorker recording(device);
    const std::vector<uint32_t> words = sequence(100, 2);
    BufferPair empty, filled;
    uploader.submit(&recording.worker, {upload(words, 0, 100, filled)});
    uploader.wait();
    recording.list->barrierCalls.clear();
    recording.list->copies.clear();

    BufferUploader::Upload nullData = upload(words, 0, 100, empty);
    nullData.data = nullptr;
    const BufferUploader::Upload noElements = upload(words, 30, 30, filled);
    const BufferUploader::Upload backwards = upload(words, 60, 40, filled);
    uploader.submit(&recording.worker, {nullData, noElements, backwards});
    uploader.wait();
    recording.recordAll(uploader);

    EXPECT_TRUE(recording.list->barrierCalls.empty());
    EXPECT_TRUE(recording.list->copies.empty());
    ASSERT_NE(empty.buffer, nullptr);
    ASSERT_NE(empty.uploadBuffer, nullptr);
    EXPECT_EQ(empty.allocatedSize, 768u);
    EXPECT_EQ(descOf(empty.buffer).size, 768u);
    EXPECT_EQ(filled.allocatedSize, 768u);
}

// "begin = end" with data on an empty pair becomes valid through the growth:
// elements 0 to end are copied.
TEST_F(BufferUploaderTest, EmptyRangeOnEmptyPairCopiesFromZeroToEnd) {
    BufferUploader uploader(device);
    BufferPair pair;
    const std::vector<uint32_t> words = sequence(30, 8);
    uploader.submit(worker.get(), {upload(words, 30, 30, pair)});
    ASSERT_TRUE(uploader.uploads[0].valid());
    record({&uploader});
    const std::vector<uint8_t> onDevice = readDeviceBuffer(pair);
    EXPECT_EQ(std::vector<uint8_t>(onDevice.begin(), onDevice.begin() + 120), bytesOf(words, 0, 30));
}

// threadUpload copies exactly [begin, end) into the staging buffer.
TEST_F(BufferUploaderTest, ThreadUploadWritesOnlyItsRange) {
    BufferUploader uploader(device);
    BufferPair pair;
    std::vector<uint32_t> words = sequence(64, 4);
    const std::vector<uint32_t> first = words;
    uploader.submit(worker.get(), {upload(words, 0, 64, pair)});
    uploader.wait();

    words = sequence(64, 40);
    uploader.threadUpload(upload(words, 5, 9, pair));
    std::vector<uint32_t> expected = first;
    std::copy(words.begin() + 5, words.begin() + 9, expected.begin() + 5);
    const std::vector<uint8_t> staged = readUploadBuffer(pair);
    EXPECT_EQ(std::vector<uint8_t>(staged.begin(), staged.begin() + 256), bytesOf(expected, 0, 64));
}

TEST(BufferUploadValidity, DataAndANonEmptyRange) {
    const uint32_t value = 0;
    struct Case {
        const void* data;
        uint64_t begin;
        uint64_t end;
        bool valid;
    };
    const Case cases[] = {
        {&value, 0, 1, true}, {&value, 5, 6, true}, {nullptr, 0, 1, false}, {&value, 3, 3, false}, {&value, 4, 3, false},
    };
    for (const Case& c : cases) {
        BufferUploader::Upload u;
        u.data = c.data;
        u.begin = c.begin;
        u.end = c.end;
        EXPECT_EQ(u.valid(), c.valid) << c.begin << ".." << c.end;
    }
}

}  // namespace
