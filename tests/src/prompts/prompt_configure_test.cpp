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

namespace kesvara {
namespace {

PromptTextureLayout synthetic_layout() {
    PromptTextureLayout l;
    l.sprite_table = 0x76B30;
    l.button_indices = {5, 6};
    l.button_formats = {0x01060000, 0x01070000};
    for (int i = 0; i < 2; ++i)
        l.button_hashes[i] = {base::sha256_hex(std::vector<std::uint8_t>(128, std::uint8_t(i))),
                              base::sha256_hex(std::vector<std::uint8_t>(32, std::uint8_t(i)))};
    return l;
}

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

}  // namespace
}  // namespace kesvara
