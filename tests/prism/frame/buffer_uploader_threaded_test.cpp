// Buffer uploaders under concurrent use: the "Prism Buffer" thread starts and
// ends with its uploader, and several callers with their own workers and
// uploaders upload and read back at once.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "buffer_uploader_fixture.hpp"

using namespace rhi;
using Prism::BufferPair;
using Prism::BufferUploader;
using uploader_test::BufferUploaderTest;
using uploader_test::bytesOf;
using uploader_test::upload;

namespace {

std::string threadName(std::thread& thread) {
    char name[32] = {};
    pthread_getname_np(thread.native_handle(), name, sizeof(name));
    return name;
}

// The uploader's thread names itself, then waits for work; destroying the
// uploader while it waits ends the thread (the destructor's join returns).
// Half of the rounds destroy the uploader right after construction, while its
// thread may still be on its way to the wait.
TEST_F(BufferUploaderTest, DestructionWhileIdleEndsTheThread) {
    for (int round = 0; round < 200; round++) {
        auto uploader = std::make_unique<BufferUploader>(device);
        ASSERT_TRUE(uploader->thread.joinable());
        EXPECT_TRUE(uploader->running);
        EXPECT_FALSE(uploader->uploadPending);
        if (round % 2 == 0) {
            while (threadName(uploader->thread) != "Prism Buffer") {
                std::this_thread::yield();
            }
        }
        uploader.reset();
    }
}

// A submitted batch that nobody waited for does not keep the thread alive.
TEST_F(BufferUploaderTest, DestructionAfterSubmitEndsTheThread) {
    const std::vector<uint32_t> words(1000, 0xABCDu);
    for (int round = 0; round < 20; round++) {
        BufferPair pair;
        {
            BufferUploader uploader(device);
            uploader.submit(worker.get(), {upload(words, 0, words.size(), pair)});
        }
        EXPECT_EQ(pair.allocatedSize, 6144u);
    }
}

// wait on another thread than the one that submitted sees the completion.
TEST_F(BufferUploaderTest, WaitFromAnotherThread) {
    BufferUploader uploader(device);
    BufferPair pair;
    std::vector<uint32_t> words(64);
    for (uint32_t round = 0; round < 50; round++) {
        for (size_t i = 0; i < words.size(); i++) words[i] = round * 1000 + uint32_t(i);
        uploader.submit(worker.get(), {upload(words, 0, words.size(), pair)});
        std::thread waiter([&] { uploader.wait(); });
        waiter.join();
        const std::vector<uint8_t> staged = readUploadBuffer(pair);
        ASSERT_EQ(std::vector<uint8_t>(staged.begin(), staged.begin() + 256), bytesOf(words, 0, words.size())) << round;
    }
}

// A wait that comes right after its submit, often before the thread has
// taken the batch (the caller then copies it), and a second waiter on another
// thread at the same time: every round's bytes are staged when both return.
TEST_F(BufferUploaderTest, WaitsRightAfterSubmitFindEveryBatchStaged) {
    BufferUploader uploader(device);
    BufferPair pair;
    std::vector<uint32_t> words(2048);
    for (uint32_t round = 0; round < 300; round++) {
        for (size_t i = 0; i < words.size(); i++) words[i] = round * 7919u + uint32_t(i);
        uploader.submit(worker.get(), {upload(words, 0, words.size(), pair)});
        std::thread other;
        if (round % 3 == 0) {
            other = std::thread([&] { uploader.wait(); });
        }
        uploader.wait();
        if (other.joinable()) other.join();
        const std::vector<uint8_t> staged = readUploadBuffer(pair);
        ASSERT_EQ(std::vector<uint8_t>(staged.begin(), staged.begin() + words.size() * 4),
                  bytesOf(words, 0, words.size()))
            << round;
    }
}

// Three callers, each with its own worker, uploader and pairs, run rounds of
// partial updates at once; every round's read-back equals the caller's arrays.
// The workers are made and destroyed on one thread, as the renderer's set-up
// does: the device's command queues are not created concurrently.
TEST_F(BufferUploaderTest, ThreeCallersUploadAtOnce) {
    constexpr int Callers = 3;
    constexpr uint32_t Rounds = 30;
    std::vector<std::string> failures(Callers);
    std::vector<std::unique_ptr<Prism::RenderWorker>> workers;
    for (int caller = 0; caller < Callers; caller++) {
        workers.push_back(std::make_unique<Prism::RenderWorker>(device, "Workload Graphics", RenderCommandListType::DIRECT));
    }
    std::vector<std::thread> threads;
    for (int caller = 0; caller < Callers; caller++) {
        threads.emplace_back([&, caller] {
            Prism::RenderWorker& own = *workers[caller];
            BufferUploader uploader(device);
            BufferPair words, bytes;
            std::vector<uint32_t> wordData(500 + 100 * caller);
            std::vector<uint8_t> byteData(333);
            for (size_t i = 0; i < wordData.size(); i++) wordData[i] = uint32_t(i * 7 + caller);
            for (size_t i = 0; i < byteData.size(); i++) byteData[i] = uint8_t(i + caller);
            for (uint32_t round = 0; round < Rounds && failures[caller].empty(); round++) {
                // The first round fills everything; later rounds change and
                // carry a moving window only.
                const uint64_t begin = round == 0 ? 0 : (round * 37) % 400;
                const uint64_t end = round == 0 ? wordData.size() : begin + 50;
                for (uint64_t i = begin; i < end; i++) wordData[i] += round;
                const uint64_t byteBegin = round == 0 ? 0 : round;
                for (uint64_t i = byteBegin; i < byteData.size(); i++) byteData[i] ^= uint8_t(round);
                uploader.submit(&own, {upload(wordData, begin, end, words), upload(byteData, byteBegin, byteData.size(), bytes)});

                auto readWords = device->createBuffer(RenderBufferDesc::ReadbackBuffer(words.allocatedSize));
                auto readBytes = device->createBuffer(RenderBufferDesc::ReadbackBuffer(bytes.allocatedSize));
                RenderCommandList* list = own.commandList.get();
                list->begin();
                uploader.commandListBeforeBarriers(&own);
                uploader.commandListCopyResources(&own);
                uploader.commandListAfterBarriers(&own);
                list->copyBufferRegion({readWords.get(), 0}, {words.buffer.get(), 0}, words.allocatedSize);
                list->copyBufferRegion({readBytes.get(), 0}, {bytes.buffer.get(), 0}, bytes.allocatedSize);
                list->end();
                uploader.wait();
                own.execute();
                own.wait();

                const auto* w = static_cast<const uint8_t*>(readWords->map(0, nullptr));
                const auto* b = static_cast<const uint8_t*>(readBytes->map(0, nullptr));
                if (std::vector<uint8_t>(w, w + wordData.size() * 4) != bytesOf(wordData, 0, wordData.size()) ||
                    std::vector<uint8_t>(b, b + byteData.size()) != byteData) {
                    failures[caller] = "caller " + std::to_string(caller) + " round " + std::to_string(round);
                }
                readWords->unmap(0, nullptr);
                readBytes->unmap(0, nullptr);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& failure : failures) {
        EXPECT_TRUE(failure.empty()) << failure;
    }
}

}  // namespace
