// The audio interface over recording audio callbacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "oslayer/audio.hpp"
#include "oslayer/callbacks.hpp"
#include "support/guest_memory.hpp"

namespace {

struct AudioLog {
    std::vector<std::uint32_t> rates;
    // Keeps the pointer as passed, not the samples, so a test can compare it with the guest
    // buffer's address.
    std::vector<std::pair<const std::int16_t*, std::size_t>> submissions;
    std::uint32_t frames = 0;
};
// Written by the recording callbacks and replaced in SetUp, so each fixture test starts with an
// empty log and no queued frames.
AudioLog audio_log;

void record_rate(std::uint32_t hz) { audio_log.rates.push_back(hz); }
void record_samples(const std::int16_t* samples, std::size_t count) {
    audio_log.submissions.emplace_back(samples, count);
}
std::uint32_t queued_frames() { return audio_log.frames; }

class AudioInterface : public ::testing::Test {
protected:
    void SetUp() override {
        audio_log = {};
        oslayer::set_audio_callbacks({&record_samples, &queued_frames, &record_rate});
    }
    void TearDown() override {
        oslayer::set_audio_callbacks({});
        // The rate outlives a test, so it is put back. The callbacks are cleared first, which
        // keeps this change from being reported to them.
        oslayer::set_audio_frequency(48000);
    }
};

TEST_F(AudioInterface, InitReportsFortyEightKilohertz) {
    oslayer::set_audio_frequency(32000);
    oslayer::init_audio();
    // One entry from the set call above and one from init_audio, which goes back to 48000 whatever
    // rate was set before.
    EXPECT_EQ(audio_log.rates, (std::vector<std::uint32_t>{32000, 48000}));
    audio_log.frames = 250;
    EXPECT_EQ(oslayer::get_remaining_audio_bytes(), 200u);  // the 48 kHz allowance
}

TEST_F(AudioInterface, BuffersAreHandedOverInPlaceAsHalfTheByteCount) {
    test_support::GuestMemory memory;
    struct Case {
        std::uint32_t bytes;
        std::size_t samples;
    };
    // The count is in 16-bit samples, rounded down: 7 bytes give 3. With 0 or 1 byte there is no
    // whole sample and the callback is not called at all.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {7, 3}, {0x1000, 0x800}};
    for (const auto& c : cases) {
        audio_log.submissions.clear();
        oslayer::queue_audio_buffer(memory.rdram(), static_cast<std::int32_t>(0x80100000), c.bytes);
        if (c.samples == 0) {
            EXPECT_TRUE(audio_log.submissions.empty()) << c.bytes;
            continue;
        }
        ASSERT_EQ(audio_log.submissions.size(), 1u) << c.bytes;
        EXPECT_EQ(audio_log.submissions[0].second, c.samples);
        // The submitted pointer equals the guest buffer's host address, so the samples were not
        // copied to another place.
        EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(audio_log.submissions[0].first),
                  runtime::guest_pointer(memory.rdram(), 0x80100000));
    }
}

TEST_F(AudioInterface, RemainingBytesLeaveTheFrameAllowance) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t frames;
        std::uint32_t remaining;
    };
    // A queued frame counts as 4 bytes and the allowance is rate / 60 bytes. At 32000 Hz, 200
    // frames are 800 bytes, less 533 leaves 267, while 133 frames are 532 and give 0 instead of a
    // negative number. Rate 0 has no allowance, so 5 frames give the full 20.
    const Case cases[] = {
        {48000, 250, 200},  // 1000 bytes against 800
        {48000, 200, 0},    // exactly the allowance
        {48000, 0, 0},
        {32000, 200, 267},  // allowance 533
        {32000, 133, 0},
        {44100, 1000, 3265},  // 44100 / 60 = 735
        {0, 5, 20},
    };
    for (const auto& c : cases) {
        oslayer::set_audio_frequency(c.rate);
        audio_log.frames = c.frames;
        EXPECT_EQ(oslayer::get_remaining_audio_bytes(), c.remaining) << c.rate << " Hz, " << c.frames << " frames";
    }
}

TEST(AudioInterfaceWithoutCallbacks, NothingIsCalledAndTheRateStillCounts) {
    oslayer::set_audio_callbacks({});
    test_support::GuestMemory memory;
    // Completes with no callback to take the buffer.
    oslayer::queue_audio_buffer(memory.rdram(), static_cast<std::int32_t>(0x80100000), 64);
    oslayer::init_audio();
    // 100 bytes assumed queued against an 800-byte allowance.
    EXPECT_EQ(oslayer::get_remaining_audio_bytes(), 0u);
    // At 3000 Hz the allowance is 50 bytes.
    oslayer::set_audio_frequency(3000);
    // The same assumed 100 bytes less 3000 / 60 = 50, so the rate is kept although nobody is told
    // of it.
    EXPECT_EQ(oslayer::get_remaining_audio_bytes(), 50u);
    oslayer::set_audio_frequency(48000);
}

}  // namespace
