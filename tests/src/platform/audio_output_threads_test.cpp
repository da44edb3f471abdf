/*
 * Runs the audio queue under three threads at once: one moves the test clock, one submits buffers
 * as fast as it can, and one polls length, status and queued frames. Only the submitting loop has
 * a fixed end, so it is joined first and its end raises the flag that stops the other two.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio_fixture.hpp"
#include "kesvara/platform/audio_output.hpp"

namespace kesvara::platform {
namespace {

// The game's audio thread hands over buffers and polls the queue while the
// clock moves on another thread; every answer stays one the console could give.
TEST(AudioQueueThreads, GuestThreadsSeeAConsistentQueue) {
    test::AudioDevice device{"dummy"};
    audio_callbacks().frequency_changed(32000);
    std::vector<std::uint8_t> rdram(8u * 1024 * 1024);
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};

    std::thread clock([&] {
        while (!done.load()) {
            test::advance(250'000);
            std::this_thread::yield();
        }
    });
    std::thread game([&] {
        for (int i = 0; i < 2000; ++i) {
            (submit_audio(rdram.data(), 0x80100000u, 1024) == 0 ? accepted : refused)++;
        }
    });
    std::thread poller([&] {
        const oslayer::audio_callbacks_t callbacks = audio_callbacks();
        while (!done.load()) {
            const std::uint32_t length = audio_length();
            // Both limits describe a single 1024-byte buffer, even while two are queued: at 4
            // bytes a frame that is 1024 / 4 = 256 frames.
            EXPECT_LE(length, 1024u);
            EXPECT_EQ(length % 8, 0u);
            const std::uint32_t status = audio_status();
            EXPECT_TRUE(status == 0 || status == 0x40000000u || status == 0xC0000000u) << status;
            EXPECT_LE(callbacks.frames_queued(), 256u);
        }
    });
    game.join();
    done = true;
    clock.join();
    poller.join();
    EXPECT_EQ(accepted + refused, 2000);
    // The queue takes two buffers before it refuses one, so two acceptances are certain even if
    // the clock thread never gets to run.
    EXPECT_GE(accepted.load(), 2);
}

}  // namespace
}  // namespace kesvara::platform
