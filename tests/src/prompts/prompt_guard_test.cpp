/*
 * Checks how a texture layout is built from a record of digests, which layouts TextureGuard
 * accepts, how often it warns, and how a sprite's origin is read from guest memory. The layout
 * tests share one path: full_record makes a complete record, pal_en_prompt_texture_layout turns it
 * into a layout, a test alters the record or the layout, and refusal reports what the guard's
 * constructor says. The sprite test writes words and halves into a memory image in the guest's
 * byte order before it reads the origin back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "prompt_detail.hpp"

namespace kesvara::prompt_detail {
namespace {

// The hash covers four copies of the seed, so a test can recompute it from the seed alone.
ProfileDigest digest_of(std::uint8_t seed) {
    const std::vector<std::uint8_t> bytes(4, seed);
    return {true, 0x80000000u, 4, base::sha256(bytes)};
}

// A record with every digest present, each over distinct bytes.
PromptTextureDigests full_record() {
    PromptTextureDigests d;
    // Seeds follow the order of the lists below: the button texels get 1 and 2, the button
    // palettes 3 and 4. A group put in front of them would shift these numbers and break the
    // palette check in the first layout test.
    std::uint8_t seed = 1;
    const auto fill = [&](ProfileDigest& p) { p = digest_of(seed++); };
    for (auto* group : {&d.button_texels, &d.button_palette, &d.packed_texels, &d.packed_palette, &d.packed_list,
                        &d.cell_texels, &d.cell_palette, &d.cell_list, &d.region_texels, &d.team_direction_list})
        for (auto& p : *group) fill(p);
    for (auto& p : d.start_lists) fill(p);
    for (auto* p : {&d.direction_texels, &d.direction_palette, &d.direction_list, &d.font_image, &d.start_texels,
                    &d.start_palette, &d.pair_texels, &d.pair_palette, &d.region_palette, &d.region_list,
                    &d.region_block, &d.region_second_list, &d.field_start_image, &d.field_start_list,
                    &d.field_pause_image, &d.field_pause_list})
        fill(*p);
    return d;
}

// Copies just the table, indices, formats and hashes of the buttons and leaves the optional
// members unset. The guard accepts such a layout, so it serves as the smallest valid one.
PromptTextureLayout header_only(const PromptTextureLayout& full) {
    PromptTextureLayout l;
    l.sprite_table = full.sprite_table;
    l.button_indices = full.button_indices;
    l.button_formats = full.button_formats;
    l.button_hashes = full.button_hashes;
    return l;
}

std::string refusal(const PromptTextureLayout& layout) {
    try {
        // The object is built for the checks in its constructor and dropped at once. An exception
        // of another type is not caught here and fails the test; reaching the final return means
        // the layout was accepted.
        TextureGuard guard(layout);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(PromptLayout, PalLayoutFromARecordHoldsTheValuesAndPasses) {
    const PromptTextureDigests record = full_record();
    const PromptTextureLayout l = pal_en_prompt_texture_layout(record);
    EXPECT_EQ(l.sprite_table, 0x76B30u);
    EXPECT_EQ(l.button_indices, (std::array<std::uint32_t, 2>{5, 6}));
    EXPECT_EQ(l.button_formats, (std::array<std::uint32_t, 2>{0x01060000, 0x01070000}));
    // The arguments are count and value: four bytes of value 4, the seed that full_record gave to
    // the second button palette.
    EXPECT_EQ(l.button_hashes[1].palette, base::sha256_hex(std::vector<std::uint8_t>(4, 4)));
    // These assertions come before the optional members are dereferenced, so a member that was not
    // built ends the test instead of causing undefined behaviour.
    ASSERT_TRUE(l.direction && l.font && l.start_image && l.pair && l.regions && l.field_start && l.field_pause);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(l.packed[i] && l.cells[i] && l.team_directions[i]);
    EXPECT_EQ(l.direction->index, 8u);
    EXPECT_EQ(l.font->image, 0x352800u);
    EXPECT_EQ(l.font->image_size, 0x3000u);
    EXPECT_EQ(l.pair->table, 0x76C54u);
    EXPECT_EQ(l.packed[1]->dimensions, 0x00400010u);
    EXPECT_EQ(l.cells[1]->format, 0x01310000u);
    EXPECT_EQ(l.regions->second_list, 0x2AE8DCu);
    EXPECT_EQ(l.team_directions[0]->count, 8u);
    EXPECT_EQ(l.field_pause->player, 0x12DE37u);
    EXPECT_EQ(l.field_start->list_size, 36u);
    EXPECT_EQ(refusal(l), "");
    EXPECT_EQ(refusal(header_only(l)), "");
}

TEST(PromptLayout, AMissingDigestDropsItsMemberOnly) {
    PromptTextureDigests record = full_record();
    // One absent digest out of several is enough to drop the whole member: start_image goes with
    // its third list and regions with its second list. Cells are judged singly, so cells[1] stays
    // although cells[0] is gone.
    record.start_lists[2].present = false;
    record.region_second_list.present = false;
    record.cell_list[0].present = false;
    PromptTextureLayout l = pal_en_prompt_texture_layout(record);
    EXPECT_FALSE(l.start_image);
    EXPECT_FALSE(l.regions);
    EXPECT_FALSE(l.cells[0]);
    EXPECT_TRUE(l.cells[1] && l.direction && l.pair);
    EXPECT_EQ(refusal(l), "");

    // Team directions go with the direction strip.
    record.direction_list.present = false;
    l = pal_en_prompt_texture_layout(record);
    EXPECT_FALSE(l.direction);
    // The guard refuses team directions without a direction strip, so leaving them in would turn
    // one absent digest into a refusal of the whole layout.
    EXPECT_FALSE(l.team_directions[0] || l.team_directions[1]);
    EXPECT_EQ(refusal(l), "");

    // Without the button digests the layout cannot be configured.
    const PromptTextureLayout empty = pal_en_prompt_texture_layout(PromptTextureDigests{});
    // The button hashes are not optional members. Without digests they stay empty, and the guard
    // rejects them.
    EXPECT_TRUE(empty.button_hashes[0].texels.empty());
    EXPECT_FALSE(empty.direction || empty.font || empty.start_image || empty.pair || empty.regions);
    EXPECT_EQ(refusal(empty), "Invalid prompt asset hash");
}

TEST(PromptGuard, RefusesMalformedLayoutsWithTheFirstFault) {
    const PromptTextureLayout pal = pal_en_prompt_texture_layout(full_record());
    // The length of 64 is right and the last character is a hexadecimal digit, so the capital
    // letter alone causes the refusal: digests have to be in lower case.
    const std::string upper = std::string(63, 'a') + "A";
    // Each case changes a valid layout in place and names the exact message expected.
    struct Case {
        const char* what;
        std::function<void(PromptTextureLayout&)> change;
        const char* message;
    };
    // Many values sit right at a limit. Indices stop at 1023, but a region index of 1023 is
    // refused too, while 1022 passes below. A button index of 6 is taken, so the direction strip
    // may not use it, nor the start image the strip's 8. Team counts run from 1 to 8. The font
    // image at 0x800000 - 0x2FFF with 0x3000 bytes ends one byte past memory. The field list sizes
    // differ by screen: 36 is valid for the start image and refused for the pause image.
    const Case cases[] = {
        {"table unaligned", [](auto& l) { l.sprite_table = 0x7FFFFE; }, "Invalid prompt texture layout"},
        {"table past RAM", [](auto& l) { l.sprite_table = 0x800000; }, "Invalid prompt texture layout"},
        {"equal buttons", [](auto& l) { l.button_indices = {5, 5}; }, "Invalid prompt texture layout"},
        {"button index", [](auto& l) { l.button_indices[1] = 1024; }, "Invalid prompt texture layout"},
        {"start index", [](auto& l) { l.start_image->index = 1024; }, "Invalid prompt texture layout"},
        {"direction index", [](auto& l) { l.direction->index = 1024; }, "Invalid prompt texture layout"},
        {"direction clash", [](auto& l) { l.direction->index = 6; }, "Invalid direction prompt layout"},
        {"direction list", [](auto& l) { l.direction->list_hash = ""; }, "Invalid direction prompt layout"},
        {"button digest", [&](auto& l) { l.button_hashes[1].texels = upper; }, "Invalid prompt asset hash"},
        {"button palette", [](auto& l) { l.button_hashes[0].palette.pop_back(); }, "Invalid prompt asset hash"},
        {"direction digest", [&](auto& l) { l.direction->hashes.palette = upper; }, "Invalid prompt asset hash"},
        {"start clash", [](auto& l) { l.start_image->index = 8; }, "Invalid Start image layout"},
        {"start list", [&](auto& l) { l.start_image->list_hashes[2] = upper; }, "Invalid Start image layout"},
        {"pair table", [](auto& l) { l.pair->table = 0x76C56; }, "Invalid A/B pair layout"},
        {"pair index", [](auto& l) { l.pair->index = 1024; }, "Invalid A/B pair layout"},
        {"pair digest", [&](auto& l) { l.pair->hashes.texels = upper; }, "Invalid A/B pair layout"},
        {"packed list", [&](auto& l) { l.packed[1]->list_hash = upper; }, "Invalid packed prompt layout"},
        {"cell index", [](auto& l) { l.cells[0]->index = 1024; }, "Invalid packed prompt layout"},
        {"region index", [](auto& l) { l.regions->index = 1023; }, "Invalid region prompt layout"},
        {"region list", [](auto& l) { l.regions->list = 0x7FFFC8; }, "Invalid region prompt layout"},
        {"region flag", [](auto& l) { l.regions->flag = 0x800000; }, "Invalid region prompt layout"},
        {"region block", [](auto& l) { l.regions->block = 0x7FFFD4; }, "Invalid region prompt layout"},
        {"region style", [](auto& l) { l.regions->style = 3; }, "Invalid region prompt layout"},
        {"second list hash", [](auto& l) { l.regions->second_list_hash = ""; }, "Invalid region prompt layout"},
        {"second list room", [](auto& l) { l.regions->second_list = 0x7FFFEC; }, "Invalid region prompt layout"},
        {"team count", [](auto& l) { l.team_directions[0]->count = 9; }, "Invalid team direction prompt layout"},
        {"team count 0", [](auto& l) { l.team_directions[1]->count = 0; }, "Invalid team direction prompt layout"},
        {"team room", [](auto& l) { l.team_directions[1]->list = 0x800000 - 20; },
         "Invalid team direction prompt layout"},
        {"team alone", [](auto& l) { l.direction.reset(); }, "Invalid team direction prompt layout"},
        {"start list size", [](auto& l) { l.field_start->list_size = 120; }, "Invalid field instruction image layout"},
        {"pause list size", [](auto& l) { l.field_pause->list_size = 36; }, "Invalid field instruction image layout"},
        {"pause player", [](auto& l) { l.field_pause->player = 0; }, "Invalid field instruction image layout"},
        {"image size", [](auto& l) { l.field_start->image_size = 0x10001; }, "Invalid field instruction image layout"},
        {"font anchors", [](auto& l) { l.font->anchors = 0x13C37D; }, "Invalid prompt font layout"},
        {"font image", [](auto& l) { l.font->image = 0x800000 - 0x2FFF; }, "Invalid prompt font layout"},
        {"font size", [](auto& l) { l.font->image_size = 0; }, "Invalid prompt font layout"},
        {"font hash", [&](auto& l) { l.font->image_hash = upper; }, "Invalid prompt font layout"},
        // Two faults: the earlier rule names the refusal.
        {"two faults", [](auto& l) { l.font->image_size = 0, l.pair->index = 1024; }, "Invalid A/B pair layout"},
        {"two faults, header", [&](auto& l) { l.regions->style = 3, l.button_hashes[0].texels = upper; },
         "Invalid prompt asset hash"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one fault from leaking into the next.
        PromptTextureLayout l = pal;
        c.change(l);
        EXPECT_EQ(refusal(l), c.message) << c.what;
    }

    // Accepted edges: no second list with no hash; the last fitting offsets.
    PromptTextureLayout l = pal;
    // The offset and its hash are cleared together, since the pair stands for one optional list.
    l.regions->second_list = 0;
    l.regions->second_list_hash.clear();
    l.regions->index = 1022;
    // A team list needs 24 bytes: it passes here and is refused with 20 in the table above.
    l.team_directions[1]->list = 0x800000 - 24;
    // Start plus size is exactly 0x800000, so the range may touch the end of memory.
    l.font->image = 0x800000 - 0x3000;
    // The last byte of memory is accepted, and it is an odd offset, so this field has no alignment
    // rule.
    l.field_pause->player = 0x7FFFFF;
    EXPECT_EQ(refusal(l), "");
}

TEST(PromptGuard, WarnsOncePerMemoryBase) {
    TextureGuard guard(header_only(pal_en_prompt_texture_layout(full_record())));
    const std::string line =
        "[Prompts] A recognized physical prompt could not be adapted safely; inspect native prompt diagnostics.\n";
    // Pins the length of the message, newline included, so an edit to the expected text alone does
    // not go unnoticed.
    ASSERT_EQ(line.size(), 103u);
    // Both buffers live until the end of the test, which guarantees two different addresses. The
    // guard tells memory bases apart by address.
    std::vector<std::uint8_t> first(16), second(16);
    EXPECT_TRUE(guard.use_base(first.data()));
    testing::internal::CaptureStderr();
    guard.warn();
    guard.warn();
    // Setting the same base again reports no change and does not rearm the warning, so the third
    // call to warn prints nothing either.
    EXPECT_FALSE(guard.use_base(first.data()));
    guard.warn();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_TRUE(guard.use_base(second.data()));
    // A new base clears the warned state, and one more line may then appear.
    EXPECT_FALSE(guard.has_warned());
    testing::internal::CaptureStderr();
    guard.warn();
    guard.warn();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
}

// Writes the most significant byte at the lowest guest address, each byte through the same
// exclusive-or that the readers use. The value 0x01020304 at 0x10 puts 1 at host byte 0x13 and 4
// at 0x10.
void put_word(std::vector<std::uint8_t>& m, std::uint32_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m[(at + i) ^ 3u] = std::uint8_t(v >> (24 - 8 * i));
}
// The same rule for 16 bits: the high byte for guest address 0x1C goes to host byte 0x1F and the
// low one to 0x1E.
void put_half(std::vector<std::uint8_t>& m, std::uint32_t at, std::uint16_t v) {
    m[at ^ 3u] = std::uint8_t(v >> 8);
    m[(at + 1) ^ 3u] = std::uint8_t(v);
}

TEST(PromptGuard, SpriteOrigin) {
    std::vector<std::uint8_t> memory(0x800000, 0);
    // The first value is the offset of the anchor records that the writes below fill in. Records
    // lie 16 bytes apart, with x at 0 and y at 4.
    const PromptTextFallbackLayout font{0x13C37C, 0x352800, 0x3000, 0x9E02C, ""};
    // Anchor record 1 holds (8, 4), record 2 (-3, -7).
    put_half(memory, 0x13C37C + 16, 8);
    put_half(memory, 0x13C37C + 20, 4);
    // The cast stores -3 as 0xFFFD, so the reader has to extend the sign to get the anchor back.
    put_half(memory, 0x13C37C + 32, std::uint16_t(-3));
    put_half(memory, 0x13C37C + 36, std::uint16_t(-7));
    constexpr std::uint32_t s = 0x200000;
    struct Case {
        std::uint32_t flags_word;
        std::uint32_t scale_x, scale_y;
        std::uint16_t flags;
        std::int16_t x, y;
        std::optional<std::pair<std::int32_t, std::int32_t>> origin;
    };
    // The low bits of flags choose the anchor record, 0x0100 subtracts its x and 0x0200 its y.
    // With 0x0301 the result is 100 - 8 = 92 and 50 - 4 = 46; with 0x0302 it is -20 + 3 = -17 and
    // -5 + 7 = 2. Other bits such as 0x0010, 0x0400 or 0x4000 refuse the sprite, while 0x8000 is
    // ignored. Bit 22 of the flags word brings the scales into play, and both have to be
    // 0x3F800000, which is 1.0 as a float; without that bit, scale words of 0 do no harm.
    const Case cases[] = {
        {0, 0, 0, 0, 100, 50, std::pair{100, 50}},
        {0, 0, 0, 0x0301, 100, 50, std::pair{92, 46}},
        {0, 0, 0, 0x0101, 100, 50, std::pair{92, 50}},
        {0, 0, 0, 0x0202, -20, 50, std::pair{-20, 57}},
        {0, 0, 0, 0x0302, -20, -5, std::pair{-17, 2}},
        {0, 0, 0, 0x0010, 100, 50, std::nullopt},
        {0, 0, 0, 0x4000, 100, 50, std::nullopt},
        {0, 0, 0, 0x0400, 100, 50, std::nullopt},
        {0, 0, 0, 0x800F, 100, 50, std::pair{100, 50}},
        {1u << 30, 0, 0, 0, 100, 50, std::nullopt},
        {1u << 22, 0x3F800000, 0x3F800000, 0, 10, 20, std::pair{10, 20}},
        {1u << 22, 0x3F800000, 0x40000000, 0, 10, 20, std::nullopt},
        {1u << 22, 0x40000000, 0x3F800000, 0, 10, 20, std::nullopt},
    };
    for (const Case& c : cases) {
        // All six fields are rewritten for each case, because the memory image is shared and old
        // values would otherwise carry over.
        put_word(memory, s + 8, c.flags_word);
        put_word(memory, s + 40, c.scale_x);
        put_word(memory, s + 44, c.scale_y);
        put_half(memory, s + 28, c.flags);
        put_half(memory, s + 32, std::uint16_t(c.x));
        put_half(memory, s + 36, std::uint16_t(c.y));
        EXPECT_EQ(sprite_origin(memory.data(), s, font), c.origin) << std::hex << c.flags_word << " " << c.flags;
    }
}

}  // namespace
}  // namespace kesvara::prompt_detail
