// The screen update beside a present thread, on lavapipe: while the game's
// processor keeps changing the shown framebuffer, every screen update uploads
// the change to the GPU and pastes it into the framebuffer's target under the
// queue's change mutex, and the present thread takes each present under its
// present mutex and hands its change image back to the queue's pool under the
// change mutex, as the real one does.
#include <mutex>
#include <thread>

#include "state_gpu_frame.hpp"

namespace state_gpu_test {
namespace {

TEST_F(StateGPUTest, ScreenUpdatesUploadChangesBesideThePresentThread) {
    fillPattern(colorAddress, width * scissorHeight, 21);
    runRaw(frameCommands(colorAddress));
    const Prism::VI vi = shownColorVI();
    ASSERT_EQ(vi.fbAddress(), colorAddress);

    constexpr int updates = 16;
    constexpr std::uint32_t spotX = 3, spotY = 2;
    auto written = [](int i) { return std::uint16_t(0x0843u + 0x0842u * std::uint32_t(i)); };
    struct Shown {
        std::uint64_t id;
        bool startsWithChanges;
        std::uint16_t spot;
    };
    std::vector<Shown> shown;
    std::thread presentThread([&] {
        std::uint32_t readCursor = 0;
        while (int(shown.size()) < updates) {
            {
                std::unique_lock<std::mutex> lock(presents.cursorMutex);
                presents.cursorCondition.wait(lock, [&] { return readCursor != presents.writeCursor; });
            }
            {
                std::lock_guard<std::mutex> lock(presents.presentMutex);
                Prism::Present& present = presents.presents[readCursor];
                const std::size_t at = 2 * (std::size_t(spotY) * width + spotX);
                const std::uint16_t spot =
                    present.fbBytes.size() > at + 1
                        ? std::uint16_t((present.fbBytes[at ^ 3] << 8) | present.fbBytes[(at + 1) ^ 3])
                        : 0;
                shown.push_back({present.id,
                                 !present.fbOperations.empty() && present.fbOperations.front().type ==
                                                                      Prism::FramebufferOperation::Type::WriteChanges,
                                 spot});
                if (!present.fbOperations.empty()) {
                    std::lock_guard<std::mutex> changeLock(presents.changeMutex);
                    presents.changePool.release(present.fbOperations.front().changeId);
                    present.fbOperations.clear();
                }
            }
            readCursor = (readCursor + 1) % Prism::PresentQueue::slotCount;
            presents.threadAdvanceBarrier();
        }
    });
    for (int i = 0; i < updates; i++) {
        const std::uint32_t spot = runtime::guest_base + colorAddress + 2 * (spotY * width + spotX);
        runtime::write_u16(memory.rdram(), spot, written(i));
        state->updateScreen(vi, false);
    }
    presentThread.join();

    ASSERT_EQ(shown.size(), std::size_t(updates));
    for (int i = 0; i < updates; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[std::size_t(i)].id, std::uint64_t(i + 1));
        EXPECT_TRUE(shown[std::size_t(i)].startsWithChanges);
        EXPECT_EQ(shown[std::size_t(i)].spot, written(i));
    }
    // Handed back, the change images are taken again: the pool holds no more
    // than the ring has presents in flight.
    EXPECT_LE(presents.changePool.changes.size(), std::size_t(Prism::PresentQueue::slotCount));

    // The framebuffer's target holds the last change.
    Prism::RenderTarget* target = graphics->renderTargetManager.get(
        Prism::RenderTargetKey(colorAddress, width, 2, Prism::Framebuffer::Type::Color));
    ASSERT_FALSE(target->isEmpty());
    const std::vector<std::uint8_t> texels =
        readTexture(target->texture.get(), target->width, target->height, target->format);
    const std::uint8_t* p = &texels[(std::size_t(spotY) * target->width + spotX) * 4];
    EXPECT_EQ(pixelOf({p[0], p[1], p[2], p[3]}), written(updates - 1));
}

}  // namespace
}  // namespace state_gpu_test
