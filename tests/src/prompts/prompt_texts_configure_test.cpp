// The title text and encoded message guards install once per process: their
// public entry points have an executable of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kesvara/prompt_encoded.hpp"
#include "kesvara/prompt_text.hpp"
#include "prompt_text_scene.hpp"

namespace {

using namespace prompt_text_test;

// The title text's offset 0x9AB98 as a sign-extended 64-bit register address.
constexpr std::uint64_t title_text = 0xFFFFFFFF8009AB98ull;

// The expected text is 12 bytes long, its closing zero included.
kesvara::TitlePromptLayout title_layout() {
    return {0x9AB98, 1, {'P', 'R', 'E', 'S', 'S', ' ', 'S', 'T', 'A', 'R', 'T', '\0'}};
}

// Returns the message of a thrown std::exception, or an empty string when nothing is thrown, so a
// missing exception also fails the comparisons below.
template <typename F>
std::string thrown(F&& f) {
    try {
        f();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// All steps share one test because an installed guard stays for the rest of the process: the
// unconfigured and bad-layout checks must come before the successful install.
TEST(PromptTextConfiguration, InstallsEachGuardOnceAndDrawsFromManyThreads) {
    EncodedScene scene;
    // The 12 bytes are the 11 characters and the literal's closing zero.
    scene.memory.put(0x9AB98, std::span(reinterpret_cast<const std::uint8_t*>("PRESS START"), 12));
    const std::vector<std::uint8_t> before = scene.memory.bytes;

    // Before configuration: false, nothing written.
    EXPECT_FALSE(kesvara::prepare_title_prompt(scene.memory.data(), 1, title_text, "A"));
    EXPECT_FALSE(kesvara::prepare_encoded_menu_prompt(scene.memory.span(), record_register(0), {"A", "B", "Start"}));
    EXPECT_TRUE(scene.memory.bytes == before);

    // Bad layouts install nothing.
    auto bad_title = title_layout();
    // Twelve bytes from here end at 0x800001, one past the 8 MiB of guest memory.
    bad_title.offset = 0x7FFFF5;
    EXPECT_EQ(thrown([&] { kesvara::configure_title_prompt(bad_title); }), "Invalid title prompt layout");
    EXPECT_EQ(thrown([&] { kesvara::configure_encoded_menu_prompts({}); }), "Invalid encoded prompt layout");
    EXPECT_FALSE(kesvara::prepare_title_prompt(scene.memory.data(), 1, title_text, "A"));

    kesvara::configure_title_prompt(title_layout());
    kesvara::configure_encoded_menu_prompts(scene.layout());
    // Even an identical layout is refused the second time.
    EXPECT_EQ(thrown([&] { kesvara::configure_title_prompt(title_layout()); }), "Title prompt is already configured");
    EXPECT_EQ(thrown([&] { kesvara::configure_encoded_menu_prompts(scene.layout()); }),
              "Encoded menu prompts are already configured");

    // The installed guards stay and answer: threads draw the texts and the
    // title text at once, each with labels of its own.
    const std::array<std::string_view, 4> labels{"A", "Cross", "R1", "Z"};
    std::vector<std::thread> threads;
    // Threads only count their refusals; the check follows once all have joined.
    std::atomic<int> refused{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // In the same round the four threads use four different labels, and most draws
                // meet a text that an earlier draw has already rewritten.
                const std::string_view label = labels[(t + i) % 4];
                if (!kesvara::prepare_encoded_menu_prompt(scene.memory.span(), record_register(std::size_t(i % 7)),
                                                          {label, "B", "Start"}))
                    ++refused;
                if (!kesvara::prepare_title_prompt(scene.memory.data(), 1, title_text, label)) ++refused;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0);

    // Each message holds one whole label's rewrite.
    for (std::size_t i = 0; i < 7; ++i) {
        // Which thread writes last is open, so any one label may remain, but a mixture of two
        // matches none of the expected texts.
        const auto found = scene.message(i);
        bool whole = false;
        for (std::string_view label : labels) {
            // Messages 2 and 3 have fixed wording without the label.
            const std::string text = i == 2 ? "Press Start." : i == 3 ? "Use Start" : "Press " + std::string(label) + " to proceed.";
            whole = whole || found == scene.expected(i, text);
        }
        EXPECT_TRUE(whole) << i;
    }
    const auto title = scene.memory.get(0x9AB98, 12);
    const std::string text(title.begin(), title.end());
    // The explicit length keeps the zeros after a short label, so leftovers of "CROSS" behind "A"
    // would fail. "PRESS CROSS" with its closing zero fills all 12 bytes.
    EXPECT_TRUE(text == std::string("PRESS A\0\0\0\0\0", 12) || text == std::string("PRESS CROSS\0", 12) ||
                text == std::string("PRESS R1\0\0\0\0", 12) || text == std::string("PRESS Z\0\0\0\0\0", 12))
        << text;
}

}  // namespace
