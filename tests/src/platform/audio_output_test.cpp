#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixture.hpp"
#include "kesvara/platform/audio_output.hpp"

namespace kesvara::platform {
namespace {

using test::advance;
using test::AudioDevice;
using test::ram_size;

constexpr std::uint32_t busy = 0x40000000u;
constexpr std::uint32_t busy_and_full = 0xC0000000u;
constexpr std::uint64_t ms = 1'000'000;

std::string thrown_by(auto&& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

class AudioQueue : public ::testing::Test {
protected:
    AudioDevice device{"dummy"};
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(ram_size);
    oslayer::audio_callbacks_t callbacks = audio_callbacks();
};

TEST_F(AudioQueue, ABufferAt32kHzDrainsIn32MillisecondsInStepsOf8Bytes) {
    callbacks.frequency_changed(32000);
    ASSERT_EQ(submit_audio(rdram.data(), 0x80100000u, 4096), 0);
    EXPECT_EQ(audio_status(), busy);
    // One frame lasts 31,250 ns at 32 kHz; the fraction of a frame carries
    // over from one drain to the next.
    struct Step {
        std::uint64_t advance_ns;
        std::uint32_t length;
        std::uint32_t status;
    };
    const Step steps[] = {
        {0, 4096, busy},           {31'249, 4096, busy},       {1, 4088, busy},  // 1023 frames
        {31'250, 4088, busy},                                                     // 1022 frames
        {1 * ms - 62'500, 3968, busy},                                            // 992 frames
        {15 * ms, 2048, busy},     {16 * ms - 31'250, 0, busy},                   // 1 frame: 4 bytes
        {31'250, 0, 0},            {5 * ms, 0, 0},
    };
    for (const Step& step : steps) {
        advance(step.advance_ns);
        EXPECT_EQ(audio_length(), step.length) << "after +" << step.advance_ns << " ns";
        EXPECT_EQ(audio_status(), step.status) << "after +" << step.advance_ns << " ns";
        EXPECT_EQ(audio_length() % 8, 0u);
    }
}

TEST_F(AudioQueue, AThirdBufferIsRefusedUntilTheFirstHasDrained) {
    callbacks.frequency_changed(32000);
    ASSERT_EQ(submit_audio(rdram.data(), 0x80100000u, 4096), 0);
    ASSERT_EQ(submit_audio(rdram.data(), 0x80101000u, 4096), 0);
    EXPECT_EQ(audio_status(), busy_and_full);
    EXPECT_EQ(submit_audio(rdram.data(), 0x80102000u, 4096), -1);
    EXPECT_EQ(audio_status(), busy_and_full);  // the refusal changed nothing
    advance(32 * ms - 1);
    EXPECT_EQ(submit_audio(rdram.data(), 0x80102000u, 4096), -1);
    // One frame (4 bytes) is left: the length reads 0 while both are queued.
    EXPECT_EQ(audio_length(), 0u);
    EXPECT_EQ(audio_status(), busy_and_full);
    advance(1);
    // The second buffer plays from where the first ran out.
    EXPECT_EQ(audio_status(), busy);
    EXPECT_EQ(audio_length(), 4096u);
    EXPECT_EQ(submit_audio(rdram.data(), 0x80102000u, 4096), 0);
    EXPECT_EQ(audio_status(), busy_and_full);
    // Frames left over from one entry run on into the next; both run out.
    advance(48 * ms);
    EXPECT_EQ(audio_length(), 2048u);
    EXPECT_EQ(audio_status(), busy);
    advance(1000 * ms);
    EXPECT_EQ(audio_status(), 0u);
    EXPECT_EQ(audio_length(), 0u);
}

TEST_F(AudioQueue, BufferAddressesAndLengths) {
    struct Case {
        std::uint32_t address;
        std::uint32_t length;
        int result;
    };
    const Case cases[] = {
        {0x80100000u, 4096, 0},     // KSEG0
        {0x00100000u, 4096, 0},     // the same RAM by its physical address
        {0xA0100000u, 4096, 0},     // KSEG1
        {0x807FFFF8u, 8, 0},        // the last eight bytes of RAM
        {0x807FFFF8u, 16, -1},      // past the end of RAM
        {0x00800000u, 8, -1},       // above RAM, not a segment address
        {0x00800000u, 0, -1},
        {0xA0800000u, 8, -1},       // KSEG1 past RAM
        {0xC0000000u, 8, -1},       // KSSEG
        {0x7FFFFFF8u, 8, -1},
        {0x80100004u, 8, -1},       // address not a multiple of 8
        {0x80100000u, 12, -1},      // length not a multiple of 8
        {0x80000000u, 0x40000, 0},  // the largest buffer
        {0x80000000u, 0x40008, -1},
        {0x80100000u, 0, 0},        // nothing to play
    };
    for (const Case& c : cases) {
        EXPECT_EQ(submit_audio(rdram.data(), c.address, c.length), c.result)
            << std::hex << c.address << " length " << c.length;
        EXPECT_EQ(audio_status(), c.result == 0 && c.length != 0 ? busy : 0u) << std::hex << c.address;
        advance(10'000 * ms);
        EXPECT_EQ(audio_status(), 0u);
    }
    EXPECT_EQ(submit_audio(nullptr, 0x80100000u, 8), -1);
    EXPECT_EQ(audio_status(), 0u);
}

TEST_F(AudioQueue, TheRuntimesCallbacksShareTheQueue) {
    callbacks.frequency_changed(32000);
    EXPECT_EQ(callbacks.frames_queued(), 0u);
    const auto* samples = reinterpret_cast<const std::int16_t*>(rdram.data());
    callbacks.submit_samples(samples, 2048);  // 1024 frames
    EXPECT_EQ(callbacks.frames_queued(), 1024u);
    EXPECT_EQ(audio_length(), 4096u);
    advance(31'250);
    EXPECT_EQ(callbacks.frames_queued(), 1022u);  // 1023 rounded down to even
    callbacks.submit_samples(samples, 8);
    EXPECT_EQ(audio_status(), busy_and_full);
    EXPECT_EQ(thrown_by([&] { callbacks.submit_samples(samples, 8); }), "AI callback bypassed DMA FIFO backpressure");
    callbacks.submit_samples(samples, 0);  // nothing to queue: no entry, no refusal
    EXPECT_EQ(submit_audio(rdram.data(), 0x80100000u, 8), -1);
    EXPECT_EQ(audio_status(), busy_and_full);
}

TEST_F(AudioQueue, TheRuntimesSampleCountsAreChecked) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(rdram.data());
    for (std::size_t count : {std::size_t{2}, std::size_t{6}, std::size_t{0x20004}}) {
        EXPECT_EQ(thrown_by([&] { callbacks.submit_samples(samples, count); }), "Invalid guest AI DMA sample count")
            << count;
    }
    EXPECT_EQ(audio_status(), 0u);
    callbacks.submit_samples(samples, 0x20000);
    EXPECT_EQ(callbacks.frames_queued(), 0x10000u);
}

TEST_F(AudioQueue, FrequencyRules) {
    const std::string unsupported = "Guest requested unsupported audio frequency";
    EXPECT_EQ(thrown_by([&] { callbacks.frequency_changed(3999); }), unsupported);
    EXPECT_EQ(thrown_by([&] { callbacks.frequency_changed(192001); }), unsupported);
    EXPECT_EQ(thrown_by([&] { callbacks.frequency_changed(0); }), unsupported);
    EXPECT_EQ(thrown_by([&] { callbacks.frequency_changed(4000); }), "");
    EXPECT_EQ(thrown_by([&] { callbacks.frequency_changed(192000); }), "");

    callbacks.frequency_changed(22050);
    ASSERT_EQ(submit_audio(rdram.data(), 0x80100000u, 4096), 0);
    EXPECT_EQ(thrown_by([&] { callbacks.frequency_changed(32000); }),
              "Audio frequency change while a DMA is active requires a converter transition");
    // The same rate changes nothing, so it is no change of converter.
    EXPECT_EQ(thrown_by([&] { callbacks.frequency_changed(22050); }), "");
    EXPECT_EQ(audio_status(), busy);
    // 1024 frames at 22,050 Hz last 46.44 ms: the queue still drains at that rate.
    advance(46 * ms);
    EXPECT_EQ(audio_status(), busy);
    advance(1 * ms);
    EXPECT_EQ(audio_status(), 0u);
    callbacks.frequency_changed(32000);
    // The clock restarts with the new rate: the first operation only starts it.
    advance(1000 * ms);
    ASSERT_EQ(submit_audio(rdram.data(), 0x80100000u, 4096), 0);
    EXPECT_EQ(audio_length(), 4096u);
    advance(1 * ms);
    EXPECT_EQ(audio_length(), 3968u);
}

TEST_F(AudioQueue, PlaybackStartsOnceSixteenKibibytesAreQueued) {
    callbacks.frequency_changed(32000);
    ASSERT_EQ(SDL_GetAudioDeviceStatus(device.id()), SDL_AUDIO_PAUSED);
    bool seen_paused_with_audio = false;
    for (int buffer = 0; buffer < 16; ++buffer) {
        ASSERT_EQ(submit_audio(rdram.data(), 0x80100000u, 4096), 0);
        advance(32 * ms);
        // While paused the device consumes nothing: the queued size is all
        // that was queued.
        const Uint32 queued = SDL_GetQueuedAudioSize(device.id());
        if (queued < 16 * 1024) {
            ASSERT_EQ(SDL_GetAudioDeviceStatus(device.id()), SDL_AUDIO_PAUSED) << queued;
            seen_paused_with_audio = seen_paused_with_audio || queued > 0;
        } else {
            EXPECT_EQ(SDL_GetAudioDeviceStatus(device.id()), SDL_AUDIO_PLAYING) << queued;
            EXPECT_TRUE(seen_paused_with_audio);
            return;
        }
    }
    FAIL() << "16 KiB were never queued";
}

TEST(AudioQueueWithoutDevice, ShutdownResetsTheQueue) {
    std::vector<std::uint8_t> rdram(ram_size);
    {
        AudioDevice device{"dummy"};
        audio_callbacks().frequency_changed(32000);
        ASSERT_EQ(submit_audio(rdram.data(), 0x80100000u, 4096), 0);
        ASSERT_EQ(submit_audio(rdram.data(), 0x80100000u, 4096), 0);
        EXPECT_EQ(audio_status(), busy_and_full);
    }
    EXPECT_EQ(audio_status(), 0u);
    EXPECT_EQ(audio_length(), 0u);
    // Without a device nothing can be converted or queued.
    EXPECT_EQ(thrown_by([&] { submit_audio(rdram.data(), 0x80100000u, 8); }).rfind("Convert guest audio: ", 0), 0u);
    close_audio_output();
}

// What the device received, after it played everything queued.
std::vector<std::int16_t> play_to_file(const std::vector<std::uint8_t>& rdram, std::uint32_t frequency,
                                       std::uint32_t buffer_bytes, int buffers) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kesvara_audio_" + std::to_string(getpid()) + ".raw");
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    {
        AudioDevice device{"disk"};
        audio_callbacks().frequency_changed(frequency);
        for (int buffer = 0; buffer < buffers; ++buffer) {
            EXPECT_EQ(submit_audio(const_cast<std::uint8_t*>(rdram.data()), 0x80000000u + buffer * buffer_bytes,
                                   buffer_bytes),
                      0);
            advance(1000 * ms);
        }
        EXPECT_EQ(SDL_GetAudioDeviceStatus(device.id()), SDL_AUDIO_PLAYING);
        // The disk device plays in real time; closing it after the queue ran
        // dry keeps every sample it took.
        while (SDL_GetQueuedAudioSize(device.id()) != 0) {
            std::this_thread::yield();
        }
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(AudioConversion, SineAt31995HzComesOutAt48kHzWithItsFrequencyAmplitudeAndChannelOrder) {
    constexpr double rate = 31995;
    constexpr std::uint32_t buffer_bytes = 4096;
    constexpr int buffers = 12;
    // The game writes big-endian stereo frames; in guest memory each 32-bit
    // word is kept in host order, so a frame is the word left << 16 | right.
    std::vector<std::uint8_t> rdram(ram_size);
    const std::size_t frames = buffer_bytes / 4 * buffers;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = n / rate;
        const auto left = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000 * t)));
        const auto right = static_cast<std::int16_t>(std::lround(4000 * std::sin(2 * M_PI * 2000 * t)));
        const std::uint32_t word =
            static_cast<std::uint32_t>(static_cast<std::uint16_t>(left)) << 16 | static_cast<std::uint16_t>(right);
        std::memcpy(rdram.data() + n * 4, &word, 4);
    }
    const std::vector<std::int16_t> out = play_to_file(rdram, 31995, buffer_bytes, buffers);

    // Silence plays while the device waits for its pre-roll; the signal
    // starts after it.
    std::size_t start = 0;
    while (start < out.size() / 2 && std::abs(out[start * 2]) < 200) {
        ++start;
    }
    const std::size_t window = 9600;  // 0.2 s at 48 kHz
    const std::size_t first = start + 2000;
    ASSERT_GE(out.size() / 2, first + window) << "start " << start;
    for (int channel = 0; channel < 2; ++channel) {
        const double expected_hz = channel == 0 ? 1000 : 2000;
        const int expected_peak = channel == 0 ? 8000 : 4000;
        int crossings = 0;
        int peak = 0;
        for (std::size_t n = first; n < first + window; ++n) {
            const int a = out[(n - 1) * 2 + channel];
            const int b = out[n * 2 + channel];
            crossings += (a < 0) != (b < 0);
            peak = std::max(peak, std::abs(b));
        }
        const double expected_crossings = 2 * expected_hz * window / 48000.0;
        EXPECT_NEAR(crossings, expected_crossings, 4) << "channel " << channel;
        EXPECT_NEAR(peak, expected_peak, expected_peak * 0.03) << "channel " << channel;
    }
}

}  // namespace
}  // namespace kesvara::platform
