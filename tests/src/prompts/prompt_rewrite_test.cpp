/*
 * Drives TextureGuard over a synthetic guest memory and checks both the result it returns and the
 * bytes it leaves behind. A test points the sprite at a texture entry, snapshots memory, calls
 * run() and compares the texture with drawn(), which builds the expected glyph bytes independently
 * of the guard's cache. In the results checked here, status 0 means not recognised, 1 glyphs
 * written, 2 labels returned with the game's bytes in place, and 3 recognised as a candidate but
 * refused. The snapshots matter because a successful run overwrites the artwork that later
 * comparisons need. The last tests cover the quick recognition check and restore(), which depend
 * on the same base pointer and remembered rewrites.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "prompt_detail.hpp"
#include "prompt_scene.hpp"

namespace kesvara::prompt_detail {
namespace {

using namespace prompt_test;

using Start = std::array<PromptGlyphRequest, 2>;
using Field = std::array<PromptGlyphRequest, 4>;
using Three = std::array<PromptGlyphRequest, 3>;

// Position matters: request 0 goes to the first button, pair cell or single cell, and request 1 to
// the second, so swapping them changes the expected bytes.
const Start xbox_start{{{1, "A", 0}, {1, "B", 0}}};
// The direction strip takes these in order for cells 0 to 3, while hint strip B takes them as 1,
// 0, 2, 3.
const Field xbox_field{{{1, "X", 0}, {1, "Y", 0}, {1, "LB", 0}, {1, "RB", 0}}};
const PromptGlyphRequest paddle{1, "Paddle 1", 0};  // no glyph, label "P1"
const PromptGlyphRequest nothing{1, "Nothing", 0};  // no glyph, no label

// Every preparation also checks that the quick test before it would have let
// the sprite through whenever the preparation recognises it.
PromptSpriteResult run(TextureGuard& guard, Scene& scene, const Start& start, const Field* field = nullptr,
                       const PromptGlyphRequest* extra = nullptr, const Three* three = nullptr) {
    // Without a base the quick test answers true for whatever it is shown, so calling it before
    // this line would make the check below prove nothing.
    guard.use_base(scene.rdram());  // as the preparation does first
    const bool may = guard.may_be_prompt(scene.rdram(), kseg0(sprite));
    PromptSpriteResult result = guard.prepare_impl(scene.rdram(), kseg0(sprite), start, field, extra, three);
    // The implication runs one way: a refusal by the quick test must mean status 0 and kind 0,
    // while a pass promises nothing. The casts print the byte-sized fields as numbers instead of
    // characters.
    if (!may) EXPECT_TRUE(result.status == 0 && result.kind == 0) << int(result.status) << " " << int(result.kind);
    return result;
}

// Sixteen colours of two bytes, in guest order, which is how Palette is given them in drawn().
std::vector<std::uint8_t> palette_of(const Scene& scene) { return scene.bytes(palette, 32); }

// The bytes a texture of `stride` bytes a row holds after its cells take the
// requests' glyphs, computed cell by cell from the game's bytes.
std::vector<std::uint8_t> drawn(const std::vector<std::uint8_t>& game, const std::vector<std::uint8_t>& pal,
                                std::uint32_t stride, const std::vector<std::pair<std::uint32_t, PromptGlyphRequest>>& cells) {
    // Starting from a copy leaves the bytes of cells that are not listed equal to the game's, so a
    // comparison also catches writes outside the requested cells.
    std::vector<std::uint8_t> out = game;
    for (const auto& [cell, request] : cells) {
        // The glyph is computed from `game`, not from `out`, so a cell's result does not depend on
        // cells already drawn.
        const auto tile = cell_glyph(request, Palette(pal.data(), 32), game, stride, cell);
        EXPECT_TRUE(tile);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a missing glyph is
        // recorded above and an empty vector is returned before the tile is dereferenced.
        if (!tile) return {};
        // A 16x16 cell at four bits a texel is 8 bytes wide and 128 bytes long. For cell 2 of a
        // 40-byte row, row 3 lands at 40 * 3 + 8 * 2 = 136.
        for (std::uint32_t r = 0; r < 16; ++r) std::copy_n(tile->begin() + 8 * r, 8, out.begin() + stride * r + 8 * cell);
    }
    return out;
}

// Guest memory equals `before` except, optionally, one range.
void expect_only_changed(const Scene& scene, const std::vector<std::uint8_t>& before, std::uint32_t at = 0,
                         std::uint32_t size = 0) {
    // Addresses run in guest order, so `at` and `size` are guest offsets, and the XOR turns them
    // into host positions. With the default size of 0 the exempt range is empty and one changed
    // byte is enough to fail. Counting keeps a failure message to one number instead of 8 MiB of
    // data.
    std::size_t differing = 0;
    for (std::uint32_t a = 0; a < 0x800000; ++a)
        if (scene.memory[a ^ 3u] != before[a ^ 3u] && !(a >= at && a < at + size)) ++differing;
    EXPECT_EQ(differing, 0u);
}

// Replaces list entry 0 and leaves entries 1 to 3 as they were. Digests taken over the list no
// longer match afterwards, so callers follow this with relayout(). A column of 0x200 selects the
// second 16-texel cell.
void plain_list(Scene& scene, std::uint8_t width = 16, std::uint16_t column = 0) {
    scene.bitmap(0, 0x90, width, 10, 5, column);
}

// Runs each button three times on one guard: from the game's bytes, from its own output, and from
// its own output with different requests. The last two pass only if the game's bytes are
// remembered from the first.
TEST(PromptRewrite, ButtonsTakeTheGlyphsAndARepeatWritesTheSameBytes) {
    Scene scene;
    TextureGuard guard(scene.layout);
    for (std::uint32_t b = 0; b < 2; ++b) {
        scene.show(main_table, 5 + b);
        // Taken before the run, because the run overwrites these 128 bytes and the third
        // comparison below needs them again.
        const auto game = scene.bytes(button_texels[b], 128);
        const auto before = scene.memory;
        const auto expected = drawn(game, palette_of(scene), 8, {{0, xbox_start[b]}});
        const auto result = run(guard, scene, xbox_start);
        EXPECT_EQ(result.status, 1);
        // The kind is one more than the request index: entry 5 gives 1 and entry 6 gives 2.
        EXPECT_EQ(result.kind, b + 1);
        EXPECT_EQ(scene.bytes(button_texels[b], 128), expected);
        // If the glyph happened to equal the artwork, the comparison above would pass without a
        // rewrite, so the two must differ.
        EXPECT_NE(expected, game);
        expect_only_changed(scene, before, button_texels[b], 128);
        // The guest now holds our bytes, which no longer prove as the game's
        // artwork: the repeat is recognised by the cache and draws the same.
        const auto again = run(guard, scene, xbox_start);
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(scene.bytes(button_texels[b], 128), expected);
        // Other requests draw from the game's bytes, not from ours.
        const Start other{{{3, "ZL", 0}, {3, "ZR", 0}}};
        // The guest holds the xbox_start glyph at this point. Drawing from that instead of the
        // remembered bytes would take colours or margins from the old glyph and miss the expected
        // result.
        EXPECT_EQ(run(guard, scene, other).status, 1);
        EXPECT_EQ(scene.bytes(button_texels[b], 128), drawn(game, palette_of(scene), 8, {{0, other[b]}}));
    }
    // The sprite still shows the second button holding the ZR glyph, so the outer entry point also
    // has to replace an earlier rewrite to succeed.
    EXPECT_TRUE(guard.prepare(scene.rdram(), kseg0(sprite), xbox_start));
}

// Walks one button through label, glyph, label, glyph, label and refusal on one guard, comparing
// all of memory with a single snapshot whenever the game's bytes should be in place.
TEST(PromptRewrite, AMissingGlyphPutsTheGameBytesBackAndGivesTheLabel) {
    Scene scene;
    // The list has to change before relayout(), which takes digests over it.
    plain_list(scene);
    scene.relayout();
    TextureGuard guard(scene.layout);
    scene.show(main_table, 5);
    // Taken after show(), since the sprite's texture pointer is part of the memory being compared.
    const auto pristine = scene.memory;

    // Before any rewrite nothing is written.
    auto result = run(guard, scene, {{paddle, xbox_start[1]}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.kind, 1);
    ASSERT_EQ(result.text_count, 1);
    // Entry (10, 5) from the origin (100 - 4, 150 - 2), two rows down.
    EXPECT_EQ(result.texts[0].x, 106);
    EXPECT_EQ(result.texts[0].y, 155);
    EXPECT_EQ(result.texts[0].text, "P1");
    EXPECT_EQ(result.texts[0].size, 12);
    EXPECT_EQ(result.texts[0].style, 0);
    expect_only_changed(scene, pristine);

    // After a rewrite the game's bytes come back byte for byte.
    ASSERT_EQ(run(guard, scene, xbox_start).status, 1);
    result = run(guard, scene, {{paddle, xbox_start[1]}});
    EXPECT_EQ(result.status, 2);
    // The comparison covers the whole memory with no exempt range, so the texture itself must
    // match the snapshot too.
    expect_only_changed(scene, pristine);
    // The cache is given up: the texture proves as the game's again.
    EXPECT_EQ(run(guard, scene, xbox_start).status, 1);

    // No glyph and no label: the prompt stays the game's and the warning is given.
    ASSERT_EQ(run(guard, scene, {{paddle, xbox_start[1]}}).status, 2);
    testing::internal::CaptureStderr();
    result = run(guard, scene, {{nothing, xbox_start[1]}});
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(result.status, 3);
    // The kind is still reported on refusal: the button was recognised and proven, and it was the
    // request that could not be met.
    EXPECT_EQ(result.kind, 1);
    expect_only_changed(scene, pristine);
}

// Covers the strip as one unit: either its first four cells all take glyphs, or none do and four
// labels are returned.
TEST(PromptRewrite, DirectionStripKeepsItsFifthCellAndIsNeverHalfRewritten) {
    Scene scene;
    TextureGuard guard(scene.layout);
    scene.show(main_table, 8);
    // The strip is 80 texels wide at four bits each, so a row is 40 bytes and 16 rows make 640.
    const auto game = scene.bytes(strip_texels, 640);
    const auto pristine = scene.memory;

    // Without field requests the strip is not recognised.
    EXPECT_EQ(run(guard, scene, xbox_start).status, 0);

    const auto expected =
        drawn(game, palette_of(scene), 40, {{0, xbox_field[0]}, {1, xbox_field[1]}, {2, xbox_field[2]}, {3, xbox_field[3]}});
    auto result = run(guard, scene, xbox_start, &xbox_field);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.kind, 3);
    const auto now = scene.bytes(strip_texels, 640);
    EXPECT_EQ(now, expected);
    // Bytes 32 to 39 of a row belong to the fifth cell, which has no request.
    for (std::uint32_t r = 0; r < 16; ++r)
        for (std::uint32_t i = 32; i < 40; ++i) EXPECT_EQ(now[40 * r + i], game[40 * r + i]);

    // Three glyphs and one label: nothing of the strip is rewritten, the four labels come instead.
    const Field mixed{{xbox_field[0], xbox_field[1], paddle, xbox_field[3]}};
    // The strip holds four glyphs from the run above, so matching the snapshot shows that they are
    // taken out as well as that no new ones go in.
    result = run(guard, scene, xbox_start, &mixed);
    expect_only_changed(scene, pristine);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.kind, 3);
    ASSERT_EQ(result.text_count, 4);
    const char* texts[4] = {"X", "Y", "P1", "RB"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(result.texts[i].text, texts[i]);
        // The origin's x is 96 and the list entries stand at 10, 30, 50 and 70, giving labels at
        // 106, 126, 146 and 166.
        EXPECT_EQ(result.texts[i].x, 96 + 10 + 20 * i);
        EXPECT_EQ(result.texts[i].y, 155);
    }
}

// One texture holds both buttons, and the column of the list entry tells which is visible. Glyphs
// go to both cells, while a label is needed for the visible one alone.
TEST(PromptRewrite, PairDrawsBothCellsAndLabelsTheShownOne) {
    Scene scene;
    for (std::uint16_t column : {std::uint16_t(0), std::uint16_t(0x200)}) {
        plain_list(scene, 16, column);
        scene.relayout();
        // A new guard in each round starts with the digests just computed and no remembered
        // rewrite from the previous column.
        TextureGuard guard(scene.layout);
        scene.show(pair_table, 19);
        const auto game = scene.bytes(pair_texels, 256);
        const auto pristine = scene.memory;
        auto result = run(guard, scene, xbox_start);
        EXPECT_EQ(result.status, 1);
        // Column 0 gives kind 1, and column 0x200 gives 0x200 / 0x200 + 1 = 2.
        EXPECT_EQ(result.kind, column / 0x200 + 1);
        EXPECT_EQ(scene.bytes(pair_texels, 256),
                  drawn(game, palette_of(scene), 16, {{0, xbox_start[0]}, {1, xbox_start[1]}}));
        result = run(guard, scene, {{paddle, {1, "Paddle 2", 0}}});
        expect_only_changed(scene, pristine);
        EXPECT_EQ(result.status, 2);
        ASSERT_EQ(result.text_count, 1);
        // Both requests lack a glyph but have a label, so the text shows which request was chosen
        // for the visible cell.
        EXPECT_EQ(result.texts[0].text, column == 0 ? "P1" : "P2");
        // The next round's relayout() hashes these texels, so glyph bytes left here would be taken
        // for the game's artwork.
        scene.memory = pristine;
    }
}

// Three hint textures share one table but differ in what may be done to them: strip B and the
// single cells can hold glyphs, while strip A is answered with text.
TEST(PromptRewrite, HintStripBAndSingleCellsRewriteHintStripAIsOnlyLabelled) {
    Scene scene;
    TextureGuard guard(scene.layout);
    // Hint strip B: cells 0-3 take field requests 1, 0, 2, 3.
    scene.show(hint_table, 2);
    auto game = scene.bytes(hint_texels[1], 512);
    auto result = run(guard, scene, xbox_start, &xbox_field);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.kind, 3);
    EXPECT_EQ(scene.bytes(hint_texels[1], 512),
              drawn(game, palette_of(scene), 32,
                    {{0, xbox_field[1]}, {1, xbox_field[0]}, {2, xbox_field[2]}, {3, xbox_field[3]}}));
    // Its labels take field requests 1, 0, 3, 2.
    const Field labelled{{{1, "X", 0}, paddle, {1, "LB", 0}, {1, "RB", 0}}};
    // A single request without a glyph turns all four into labels, and the glyphs written by the
    // run above are removed.
    result = run(guard, scene, xbox_start, &labelled);
    EXPECT_EQ(scene.bytes(hint_texels[1], 512), game);
    ASSERT_EQ(result.status, 2);
    ASSERT_EQ(result.text_count, 4);
    const char* texts[4] = {"P1", "X", "RB", "LB"};
    // With requests X, P1, LB, RB taken in the order 1, 0, 3, 2, the labels read P1, X, RB, LB.
    // This follows the list entries and is a different order from that of the texture's cells.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(result.texts[i].text, texts[i]);

    // Single cells take start request k.
    for (std::uint32_t k = 0; k < 2; ++k) {
        scene.show(hint_table, k);
        game = scene.bytes(cell_texels[k], 128);
        result = run(guard, scene, xbox_start);
        EXPECT_EQ(result.status, 1);
        // Cell k behaves like start button k, so entries 0 and 1 of the hint table report kinds 1
        // and 2.
        EXPECT_EQ(result.kind, k + 1);
        EXPECT_EQ(scene.bytes(cell_texels[k], 128), drawn(game, palette_of(scene), 8, {{0, xbox_start[k]}}));
    }

    // Hint strip A: three labels joined by spaces, two rows plus the entry's height down.
    scene.show(hint_table, 11);
    const auto before = scene.memory;
    const Three three{{{1, "LB", 0}, {1, "A", 0}, {1, "B", 0}}};
    // The three requests travel in the last argument. They have glyphs of their own elsewhere in
    // these tests, yet the texture must stay unchanged.
    result = run(guard, scene, xbox_start, &xbox_field, nullptr, &three);
    expect_only_changed(scene, before);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.kind, 5);
    ASSERT_EQ(result.text_count, 1);
    EXPECT_EQ(result.texts[0].text, "LB A B");
    // The sum is 171: entry y 5, origin 148, two rows, and the entry's height of 16.
    EXPECT_EQ(result.texts[0].y, 5 + 148 + 2 + 16);
}

// Breaks one aspect of a recognisable prompt at a time and checks that the outcome is reported
// without writing a byte.
TEST(PromptRewrite, EveryRefusalLeavesGuestMemoryAlone) {
    // `change` is applied to a scene already showing the first button and may point the sprite
    // elsewhere. `field` tells whether the direction requests are passed, which the strips need to
    // be recognised.
    struct Case {
        const char* what;
        std::function<void(Scene&)> change;
        bool field;
        std::uint8_t status, kind;
    };
    // The expected pairs show how far recognition got. Status 0 means that the sprite names no
    // known entry. Status 3 with kind 0 means that the entry is known but its format, size,
    // pointers or column do not fit. Status 3 with another kind means that the prompt was
    // identified and its bytes failed their digest. The pointer cases use limits: 0x807FFFF0
    // leaves 16 bytes of memory where a button needs 128, and 0x80800000 is the first address past
    // the end.
    const Case cases[] = {
        {"button palette", [](Scene& s) { s.byte(palette + 5, 0x55); }, false, 3, 1},
        {"button texels", [](Scene& s) { s.byte(button_texels[0] + 9, 0x55); }, false, 3, 1},
        {"button format", [](Scene& s) { s.word(main_table + 12 * 5 + 4, 0x01070000); }, false, 3, 0},
        {"button dimensions", [](Scene& s) { s.word(main_table + 12 * 5, 0x00200010); }, false, 3, 0},
        {"texel pointer", [](Scene& s) { s.word(main_table + 12 * 5 + 8, 0x807FFFF0); }, false, 3, 0},
        {"palette pointer", [](Scene& s) { s.word(sprite + 52, kseg0(palette + 1)); }, false, 3, 0},
        {"palette pointer outside", [](Scene& s) { s.word(sprite + 52, 0x00120000); }, false, 3, 0},
        {"sprite entry unaligned", [](Scene& s) { s.word(sprite + 20, kseg0(main_table + 12 * 5 + 2)); }, false, 0, 0},
        {"no table", [](Scene& s) { s.word(0x76B30, 0x80800000); }, false, 0, 0},
        {"not a prompt", [](Scene& s) { s.show(main_table, 7); }, false, 0, 0},
        {"strip texels", [](Scene& s) { s.show(main_table, 8), s.byte(strip_texels + 600, 1); }, true, 3, 3},
        {"strip list", [](Scene& s) { s.show(main_table, 8), s.byte(strip_texels + 600, 1), s.byte(list + 4, 9); }, true, 3, 3},
        {"pair format", [](Scene& s) { s.show(pair_table, 19), s.word(pair_table + 12 * 19 + 4, 0); }, false, 3, 0},
        {"pair column", [](Scene& s) { s.show(pair_table, 19), s.half(list + 8, 0x100); }, false, 3, 0},
        {"hint list", [](Scene& s) { s.show(hint_table, 2), s.byte(list + 47, 1); }, true, 3, 3},
        {"hint palette", [](Scene& s) { s.show(hint_table, 2), s.byte(palette + 31, 0); }, true, 3, 3},
        {"cell texels", [](Scene& s) { s.show(hint_table, 1), s.byte(cell_texels[1], 0x77); }, false, 3, 2},
    };
    // Scene and guard are rebuilt for each case, so damage does not add up and no remembered
    // rewrite can stand in for a failed digest.
    for (const Case& c : cases) {
        Scene scene;
        scene.show(main_table, 5);
        TextureGuard guard(scene.layout);
        c.change(scene);
        // Taken after the change, so the deliberate damage does not count as a write by the guard.
        const auto before = scene.memory;
        // Refusals may write a warning, which is captured here to keep it out of the test log and
        // then dropped.
        testing::internal::CaptureStderr();
        const auto result = run(guard, scene, xbox_start, c.field ? &xbox_field : nullptr);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.kind, c.kind) << c.what;
        // A refusal must not leave labels behind for a caller to draw over the game's own prompt.
        EXPECT_EQ(result.text_count, 0) << c.what;
        expect_only_changed(scene, before);
    }
}

TEST(PromptRewrite, LabelsThatLeaveTheScreenAreRefused) {
    // `text_x` holds the expected label position, and an empty value means that the label must be
    // refused.
    struct Case {
        const char* what;
        std::int16_t x, y;
        std::optional<std::int16_t> text_x;
    };
    // Origin (96, 148); "P1" is 12 pixels wide; y adds 2.
    const Case cases[] = {
        {"inside", 10, 5, 106},      {"right edge", 212, 5, 308},  {"past the right", 213, 5, std::nullopt},
        {"lowest", 10, 78, 106},     {"too low", 10, 79, std::nullopt}, {"left of the screen", -97, 5, std::nullopt},
        {"at the left", -96, 5, 0},  {"above the screen", 10, -151, std::nullopt},
    };
    // The edges are inclusive. At x 212 the label covers 308 to 320 and fits the 320-pixel screen,
    // while 213 ends at 321. At y 78 it starts at 148 + 78 + 2 = 228, and one line lower is
    // refused. On the other sides -96 gives 0, while -97 gives -1 and y -151 also gives -1.
    for (const Case& c : cases) {
        Scene scene;
        scene.bitmap(0, 0x80, 16, c.x, c.y, 0);
        scene.relayout();
        scene.show(main_table, 5);
        TextureGuard guard(scene.layout);
        testing::internal::CaptureStderr();
        const auto result = run(guard, scene, {{paddle, xbox_start[1]}});
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.status, c.text_x ? 2 : 3) << c.what;
        // The label is read only when one is expected.
        if (c.text_x) {
            EXPECT_EQ(result.texts[0].x, *c.text_x) << c.what;
        }
    }

    // Hint strips answer a label that does not fit with status 3.
    Scene scene;
    // Entry 0 moves to 96 + 300 = 396, beyond the right edge, while the other three keep places
    // that fit. One label outside is enough to refuse the whole strip.
    scene.bitmap(0, 0x10, 16, 300, 5, 0);
    scene.relayout();
    scene.show(hint_table, 2);
    TextureGuard guard(scene.layout);
    const Field labelled{{paddle, paddle, paddle, paddle}};
    const auto result = run(guard, scene, xbox_start, &labelled);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.kind, 3);
}

TEST(PromptRewrite, StartImageIsOnlyLabelledWithTheStartPhrase) {
    Scene scene;
    scene.bitmap(0, 0x80, 96, 20, 40, 0);
    // Set before relayout(), which fills the texture and palette digests only if start_image holds
    // a value. The list digests stay as given here, so the list must already have its final bytes.
    // The matching one is second of three.
    scene.layout.start_image = PromptStartImageLayout{1, 0x03030000, {}, {std::string(64, '0'), scene.hash(list, 12), std::string(64, '1')}};
    scene.relayout();
    scene.show(main_table, 1);
    TextureGuard guard(scene.layout);
    const auto before = scene.memory;
    // Without the extra request the start image is not recognised.
    EXPECT_EQ(run(guard, scene, xbox_start).status, 0);
    // The phrase does not repeat the request's name: "Return" comes out as "Enter".
    const PromptGlyphRequest enter{4, "Return", 0};
    auto result = run(guard, scene, xbox_start, nullptr, &enter);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.kind, 4);
    ASSERT_EQ(result.text_count, 1);
    EXPECT_EQ(result.texts[0].text, "Enter Random");
    EXPECT_EQ(result.texts[0].x, 96 + 20);
    // This label sits one row above the entry, at 187, where the button labels sit two rows below
    // theirs.
    EXPECT_EQ(result.texts[0].y, 148 + 40 - 1);
    expect_only_changed(scene, before);
    // A D-pad direction yields no usable phrase, so the image is still recognised as kind 4 but
    // refused.
    const PromptGlyphRequest dpad{1, "D-pad up", 0};
    testing::internal::CaptureStderr();
    result = run(guard, scene, xbox_start, nullptr, &dpad);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.kind, 4);
}

// Remembered bytes belong to one memory base. Moving to another base and back must not let the
// guard accept its own glyphs as known content.
TEST(PromptRewrite, ANewMemoryBaseForgetsTheCaches) {
    Scene scene;
    TextureGuard guard(scene.layout);
    scene.show(main_table, 5);
    ASSERT_EQ(run(guard, scene, xbox_start).status, 1);
    // A second memory holding our bytes: to a guard that forgot them they prove as nothing.
    Scene copy;
    copy.memory = scene.memory;
    testing::internal::CaptureStderr();
    const auto result = run(guard, copy, xbox_start);
    // The exact length means that one complete warning is expected. The same length further down
    // shows that it is given again after the base changes, not held back as already reported.
    EXPECT_EQ(testing::internal::GetCapturedStderr().size(), 103u);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.kind, 1);
    // The bytes cannot be proven as the game's, so they must stay as they are even though they are
    // glyphs.
    EXPECT_EQ(copy.memory, scene.memory);
    // The same holds back on the first base: its cache was forgotten too.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(guard, scene, xbox_start).status, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr().size(), 103u);
}

// Only a sprite drawing one of the texture entries the layout names may be a
// prompt; a new memory base always goes to the preparation, which forgets the
// caches first.
TEST(PromptRecognition, OnlyTheNamedEntriesMayBePrompts) {
    Scene scene;
    TextureGuard guard(scene.layout);
    scene.show(main_table, 5);
    EXPECT_TRUE(guard.may_be_prompt(scene.rdram(), kseg0(sprite)));  // no base yet
    guard.use_base(scene.rdram());
    // `sprite` is the guest address handed to the quick test. It varies so that bad record
    // addresses can be tried as well as bad records.
    struct Case {
        const char* what;
        std::function<void(Scene&)> change;
        std::uint64_t sprite;
        bool may;
    };
    const std::uint64_t at = kseg0(sprite);
    const Case cases[] = {
        {"first button", [](Scene& s) { s.show(main_table, 5); }, at, true},
        {"second button", [](Scene& s) { s.show(main_table, 6); }, at, true},
        {"uncached address", [](Scene& s) { s.word(sprite + 20, 0xA0000000u | (main_table + 12 * 6)); }, at, true},
        {"direction strip", [](Scene& s) { s.show(main_table, 8); }, at, true},
        {"single cell", [](Scene& s) { s.show(hint_table, 1); }, at, true},
        {"pair", [](Scene& s) { s.show(pair_table, 19); }, at, true},
        {"hint strip", [](Scene& s) { s.show(hint_table, 11); }, at, true},
        {"unnamed entry", [](Scene& s) { s.show(main_table, 7); }, at, false},
        {"entry beside a button", [](Scene& s) { s.word(sprite + 20, kseg0(main_table + 12 * 5 + 4)); }, at, false},
        {"no entry", [](Scene& s) { s.word(sprite + 20, 0); }, at, false},
        {"sprite outside memory", [](Scene& s) { s.show(main_table, 5); }, 0x807FFFF0u, false},
        {"sprite not a pointer", [](Scene& s) { s.show(main_table, 5); }, sprite, false},
    };
    // One scene and one guard serve all cases, and the changes stay in memory. This works because
    // each case sets the sprite's texture pointer anew.
    for (const Case& c : cases) {
        c.change(scene);
        // The uncached case names the same entry through 0xA0000000 and must pass. A record at
        // 0x807FFFF0 starts inside memory, but its texture pointer at offset 20 lies past the end.
        // The bare offset is not a guest address and fails.
        EXPECT_EQ(guard.may_be_prompt(scene.rdram(), c.sprite), c.may) << c.what;
    }
    // Null memory is answered before the rule for a new base applies, since otherwise it would
    // count as one and give true.
    EXPECT_FALSE(guard.may_be_prompt(nullptr, at));
    Scene other;
    other.memory = scene.memory;
    EXPECT_TRUE(guard.may_be_prompt(other.rdram(), at));
}

// Restoring is tied to what the guest holds now: the table entry, the palette and the texels must
// still be those of the rewrite, or the bytes are left alone.
TEST(PromptRestore, PutsTheGameBytesBackOnlyWhereTheGuestHoldsOurs) {
    // `between` stands for what the game does after the rewrite and before the restore.
    struct Case {
        const char* what;
        std::function<void(Scene&)> between;
        bool restored;
    };
    const Case cases[] = {
        {"as written", [](Scene&) {}, true},
        {"reloaded by the game", [](Scene& s) { s.art(button_texels[0], 16, 16); }, false},
        {"palette changed", [](Scene& s) { s.byte(palette + 3, 0x42); }, false},
        {"entry moved", [](Scene& s) { s.word(0x76B30, kseg0(main_table + 12)); }, false},
    };
    for (const Case& c : cases) {
        Scene scene;
        TextureGuard guard(scene.layout);
        const auto pristine = scene.bytes(button_texels[0], 128);
        scene.show(main_table, 5);
        ASSERT_EQ(run(guard, scene, xbox_start).status, 1);
        // Keeps the glyph bytes so that they can be put back further down, after the first restore
        // has removed or ignored them.
        const auto written = scene.bytes(button_texels[0], 128);
        c.between(scene);
        // Taken after `between`, so the comparison measures restore() alone.
        const auto before = scene.memory;
        guard.restore(scene.rdram());
        if (c.restored) {
            EXPECT_EQ(scene.bytes(button_texels[0], 128), pristine) << c.what;
            expect_only_changed(scene, before, button_texels[0], 128);
        } else {
            expect_only_changed(scene, before);
        }
        // Restored or forgotten, a second restore writes nothing.
        scene.bytes(button_texels[0], written);
        const auto again = scene.memory;
        guard.restore(scene.rdram());
        EXPECT_EQ(scene.memory, again) << c.what;
    }

    // Another base changes nothing, even with active caches; the pair and
    // the single cells are restored too.
    Scene scene;
    plain_list(scene);
    scene.relayout();
    TextureGuard guard(scene.layout);
    scene.show(pair_table, 19);
    const auto pristine = scene.memory;
    ASSERT_EQ(run(guard, scene, xbox_start).status, 1);
    scene.show(hint_table, 0);
    ASSERT_EQ(run(guard, scene, xbox_start).status, 1);
    // The snapshot was taken with the pair shown, so the sprite's pointer has to return to it
    // before whole memories can be compared.
    scene.show(pair_table, 19);
    // Confirms that rewrites are in place, without which the restores below would pass with
    // nothing to do.
    ASSERT_NE(scene.memory, pristine);
    Scene other;
    other.memory = scene.memory;
    // The other memory holds identical bytes, so the base pointer is the sole difference that can
    // stop the guard from writing.
    guard.restore(other.rdram());
    EXPECT_EQ(other.memory, scene.memory);
    guard.restore(nullptr);
    // Succeeds only if the two calls before it, with a foreign base and with null, did not discard
    // what the guard remembers.
    guard.restore(scene.rdram());
    EXPECT_EQ(scene.memory, pristine);
}

}  // namespace
}  // namespace kesvara::prompt_detail
