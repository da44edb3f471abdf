// The rewriter installs once per process, so its configuration has an
// executable of its own.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>
#include <array>
#include <optional>

#include "base/sha256.hpp"
#include "kesvara/prompt_textures.hpp"
#include "prompt_scene.hpp"

#include <atomic>
#include <thread>

namespace kesvara {
namespace {

// The layout of the synthetic scene: every scene holds the same bytes.
PromptTextureLayout synthetic_layout() { return prompt_test::Scene().layout; }

TEST(PromptConfiguration, InstallsOnceAndRefusesBadLayoutsWithoutInstalling) {
    // Before any configuration the entry points answer empty.
    std::vector<std::uint8_t> memory(0x800000, 0);
    const std::array<PromptGlyphRequest, 2> start{{{1, "A", 0}, {1, "B", 0}}};
    const std::array<PromptGlyphRequest, 4> field{};
    const PromptSpriteResult none =
        prepare_physical_prompt_sprite(memory.data(), 0xFFFFFFFF8013D000ull, start, field, std::nullopt, std::nullopt);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.text_count, 0);
    EXPECT_EQ(none.icon_count, 0);
    for (const auto& text : none.texts) EXPECT_EQ(text.size, 12);
    for (const auto& icon : none.icons) EXPECT_TRUE(icon.width == 16 && icon.height == 16);
    EXPECT_FALSE(prepare_prompt_textures(memory.data(), 0x8013D000u, start));
    restore_prompt_textures(memory.data());
    EXPECT_EQ(memory, std::vector<std::uint8_t>(0x800000, 0));

    PromptTextureLayout bad = synthetic_layout();
    bad.button_indices = {6, 6};
    EXPECT_THROW(
        {
            try {
                configure_prompt_textures(bad);
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Invalid prompt texture layout");
                throw;
            }
        },
        std::invalid_argument);

    EXPECT_NO_THROW(configure_prompt_textures(synthetic_layout()));
    EXPECT_THROW(
        {
            try {
                configure_prompt_textures(synthetic_layout());
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Prompt textures are already configured");
                throw;
            }
        },
        std::logic_error);
    // A malformed layout is refused for its form before the installed guard is looked at.
    EXPECT_THROW(configure_prompt_textures(bad), std::invalid_argument);
}

// Threads calling both entry points at once over one guest memory: each call
// runs whole under the rewriter's lock, so every rewrite finds the texture
// either as the game drew it or as the rewriter left it.
TEST(PromptConfiguration, EntryPointsServeThreadsAtOnce) {
    try {
        configure_prompt_textures(synthetic_layout());
    } catch (const std::logic_error&) {
        // Installed by the test before.
    }
    constexpr int threads = 4, rounds = 20;
    prompt_test::Scene scene;
    scene.show(prompt_test::main_table, 5);
    const auto game = scene.bytes(prompt_test::button_texels[0], 128);
    const std::array<PromptGlyphRequest, 2> start{{{1, "A", 0}, {1, "B", 0}}};
    const std::array<PromptGlyphRequest, 4> field{};
    std::atomic<int> rewritten{0}, ported{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                const auto r = prepare_physical_prompt_sprite(scene.rdram(), 0xFFFFFFFF80000000ull | prompt_test::sprite,
                                                              start, field, std::nullopt, std::nullopt);
                if (r.status == 1) ++rewritten;
                if (physical_prompt_sprite_port(scene.rdram(), prompt_test::kseg0(prompt_test::sprite), 1)) ++ported;
            }
        });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(rewritten.load(), threads * rounds);
    EXPECT_EQ(ported.load(), 0);
    const auto drawn = scene.bytes(prompt_test::button_texels[0], 128);
    EXPECT_NE(drawn, game);
    restore_prompt_textures(scene.rdram());
    EXPECT_EQ(scene.bytes(prompt_test::button_texels[0], 128), game);
}

}  // namespace
}  // namespace kesvara
