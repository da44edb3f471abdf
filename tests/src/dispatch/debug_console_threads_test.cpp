// Guest threads writing debug text at the same time: each text reaches the
// stream whole, never interleaved with another's chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kesvara/debug_console.hpp"

namespace {

// The mutex guards text for one write call at a time. It does not hold a text's chunks together,
// so chunks mixed by the writer would still show up here.
struct Collector {
    std::mutex mutex;
    std::string text;
    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* self = static_cast<Collector*>(cookie);
        std::lock_guard lock(self->mutex);
        self->text.append(data, size);
        return static_cast<ssize_t>(size);
    }
};

TEST(DebugConsoleThreads, TextsAreNeverInterleaved) {
    constexpr std::uint32_t length = 3000;  // three chunks each
    constexpr int threads = 4, rounds = 50;
    std::vector<std::uint8_t> rdram(0x800000);
    std::vector<std::string> texts;
    for (int t = 0; t < threads; ++t) {
        std::string text(length, static_cast<char>('a' + t));
        // Thread t's text starts at physical (t + 1) * 0x100000, so the four texts do not overlap.
        // It is one letter repeated, which makes a foreign chunk visible.
        for (std::uint32_t i = 0; i < length; ++i) rdram[(0x100000u * (t + 1) + i) ^ 3u] = static_cast<std::uint8_t>(text[i]);
        texts.push_back(text);
    }
    Collector collector;
    cookie_io_functions_t io{};
    io.write = &Collector::write;
    std::FILE* out = fopencookie(&collector, "w", io);
    ASSERT_NE(out, nullptr);
    std::setvbuf(out, nullptr, _IONBF, 0);

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the workers run.
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r)
                EXPECT_TRUE(kesvara::debug_console_write_bytes(rdram.data(), 0x80000000u + 0x100000u * (t + 1),
                                                               length, out));
        });
    }
    for (auto& w : workers) w.join();
    std::fclose(out);

    // 3000 * 4 * 50 = 600000 bytes. With the total right, whole texts must start at multiples of
    // 3000.
    ASSERT_EQ(collector.text.size(), std::size_t{length} * threads * rounds);
    for (std::size_t at = 0; at < collector.text.size(); at += length) {
        const std::string piece = collector.text.substr(at, length);
        // The first letter names the writer; its range is asserted before it is used as an index.
        const int t = piece[0] - 'a';
        ASSERT_TRUE(t >= 0 && t < threads) << "at " << at;
        ASSERT_EQ(piece, texts[static_cast<std::size_t>(t)]) << "a text interleaved at " << at;
    }
}

}  // namespace
