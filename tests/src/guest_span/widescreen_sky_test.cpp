// The sky's rectangles, the preflight, the per-thread sky scope and the two
// helpers the sky patch calls, and the display-list bounds they rely on.
#include "kesvara/widescreen_sky.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kesvara/pal_gfx.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "widescreen_test_memory.hpp"

namespace {

using test_support::SyntheticGuestRam;
using widescreen_test::gfx;

// Checks how sky tiles become texture rectangles in the display list, and the conditions under
// which they may be written. A tile position goes through pal_sky_rectangle, which yields six
// words or an invalid result, and append_pal_sky_rectangle stores them if there is room. The
// preflight checks the tile map and the free space. The two helpers, kesvara_pal_sky_emit and
// kesvara_pal_sky_aspect, write only under an open PalSkyWriteScope for the same RAM and stop the
// process otherwise. Sky builds a RAM that passes these checks, with the list pointer wherever a
// test wants it.
constexpr std::uint32_t tile_map = 0x8008384Cu;

// The game's sky tile map: 24 rows of 14 bytes alternating two band values.
void set_tile_map(SyntheticGuestRam& ram) {
    for (std::uint32_t row = 0; row < 24; ++row) {
        // Rows 0 to 9 give 0, rows 10 to 16 climb from 2 to 14, and later rows stay at 14. The
        // column's low bit is added, so row 12 alternates 6 and 7. The subtraction is reached only
        // from row 10 on, so it cannot wrap below zero.
        const std::uint32_t even = row <= 9 ? 0 : row <= 16 ? 2 * row - 18 : 14;
        for (std::uint32_t column = 0; column < 14; ++column)
            ram.set_byte(tile_map + 14 * row + column, static_cast<std::uint8_t>(even + (column & 1)));
    }
}

// The used argument is the number of list bytes already taken, which leaves 0x10000 - used free.
// Tests pass it to place the pointer close to the end.
struct Sky {
    explicit Sky(std::uint32_t used = 0x100) {
        test_support::set_pal_screen(ram, test_support::PalScreen::low_resolution);
        test_support::set_pal_gfx(ram, used);
        set_tile_map(ram);
    }
    std::vector<std::uint32_t> words(std::uint32_t at, std::uint32_t count) const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < count; ++i) out.push_back(ram.word(at + 4 * i));
        return out;
    }
    SyntheticGuestRam ram;
};

TEST(GfxBounds, RecognisedBuffersAndValidPointers) {
    struct Case {
        std::uint32_t base, pointer;
        bool valid;
    };
    // A valid pointer runs from base + 8 up to and including base + 0x10008, the full list, in
    // steps of 8. The base must be one of the two buffers, and the pointer must lie in the buffer
    // that the base names.
    const Case cases[] = {
        {0x800D0320u, 0x800D0328u, true},         {0x800E0380u, 0x800E0380u + 0x10008u, true},
        {0x800D0320u, 0x800D0320u, false},        {0x800D0320u, 0x800D0320u + 0x10010u, false},
        {0x800D0320u, 0x800D032Cu, false},        {0x800D0328u, 0x800D0330u, false},
        {0x800E0380u, 0x800D0328u, false},
    };
    for (const Case& c : cases) {
        SyntheticGuestRam ram;
        ram.set_word(0x800A4AA4u, c.base);
        ram.set_word(gfx, c.pointer);
        const kesvara::PalGfxBounds b = kesvara::pal_gfx_bounds(ram.span());
        if (c.valid) {
            EXPECT_EQ(b.start, c.base + 8) << std::hex << c.base << ' ' << c.pointer;
            EXPECT_EQ(b.end, c.base + 0x10008u);
            EXPECT_EQ(b.head, c.pointer);
        } else {
            // The OR is zero only if all three fields are, so a refusal may not leave a partly
            // filled result.
            EXPECT_EQ(b.start | b.end | b.head, 0u) << std::hex << c.base << ' ' << c.pointer;
        }
    }
    SyntheticGuestRam ram;
    test_support::set_pal_gfx(ram, 0);
    // The list base word at 0x800A4AA4 and the buffers lie within these 4 MiB, so the span's size
    // is what refuses.
    EXPECT_EQ(kesvara::pal_gfx_bounds(ram.span().first(0x400000)).end, 0u);
}

TEST(SkyRectangle, TheWorkedTiles) {
    struct Case {
        std::int32_t x, y;
        std::uint32_t flags;
        bool high;
        bool valid;
        std::array<std::uint32_t, 6> words;
    };
    // Packs the right and bottom edges into the first word and the left and top ones into the
    // second. For 352, 128, 160, 0 this gives 0xE4160080 and 0x000A0000, the words the first case
    // spells out as literals. High resolution halves both steps in the last word, with 0x1555 / 2
    // rounded up to 0x0AAB.
    const auto words = [](std::uint32_t xl, std::uint32_t yl, std::uint32_t xh, std::uint32_t yh, std::uint32_t s,
                          std::uint32_t t, bool high) {
        return std::array<std::uint32_t, 6>{0xE4000000u | (xl << 12) | yl, (xh << 12) | yh, 0xE1000000u,
                                            (s << 16) | t, 0xF1000000u, high ? 0x0AAB0200u : 0x15550400u};
    };
    // In low resolution the left edge L is 160 + 3x and the right edge L + 192, so x = 0 gives 160
    // and 352; high resolution doubles both. Clipping the left side moves S along: for x = -100 it
    // is 4481 / 3 = 1493, and the high-resolution 8963 / 6 gives 1493 too. A tile starting at y =
    // -10 loses ten lines, so T grows from 1024 by 10 * 32 to 42 * 32.
    const Case cases[] = {
        {0, 0, 0, false, true, {0xE4160080u, 0x000A0000u, 0xE1000000u, 0x00000400u, 0xF1000000u, 0x15550400u}},
        {0, 0, 0, true, true, words(704, 256, 320, 0, 0, 1024, true)},
        {-128, 0, 0, false, false, {}},  // L = -224: XH 0, XL -32
        {400, 0, 0, false, false, {}},   // L = 1360 beyond 1280
        {0, -10, 0, false, true, words(352, 22 * 4, 160, 0, 0, 42 * 32, false)},
        {0, -10, 0, true, true, words(704, 22 * 8, 320, 0, 0, 42 * 32, true)},
        {0, 0, 0x80, false, true, words(352, 128, 160, 0, 2048, 1024, false)},
        // Clipped at the left: x = -100 gives L = -140, S = (32 * 140 + 1) / 3.
        {-100, 0, 0, false, true, words(52, 128, 0, 0, (32 * 140 + 1) / 3, 1024, false)},
        {-100, 0, 0, true, true, words(104, 256, 0, 0, (32 * 280 + 3) / 6, 1024, true)},
        // The bottom is clamped at line 239.
        {0, 220, 0, false, true, words(352, 239 * 4, 160, 220 * 4, 0, 1024, false)},
        {0, 239, 0, false, false, {}},
        {449, 0, 0, false, false, {}},
        {0, -33, 0, false, false, {}},
    };
    for (const Case& c : cases) {
        const kesvara::PalSkyRectangle r = kesvara::pal_sky_rectangle(c.x, c.y, c.flags, c.high);
        EXPECT_EQ(r.valid, c.valid) << c.x << ' ' << c.y << ' ' << c.high;
        // The words of an invalid rectangle are left unchecked, so callers must look at valid
        // first.
        if (c.valid) EXPECT_EQ(r.words, c.words) << c.x << ' ' << c.y << ' ' << c.high;
    }
}

TEST(SkyRectangle, AppendWritesWhatFits) {
    Sky sky;
    const std::uint32_t head = sky.ram.word(gfx);
    // The third argument is the end of the room. Exactly 24 bytes are enough, and the result is
    // the new head.
    EXPECT_EQ(kesvara::append_pal_sky_rectangle(sky.ram.span(), head, head + 24, 0, 0, 0, false), head + 24);
    EXPECT_EQ(sky.words(head, 6), (std::vector<std::uint32_t>{0xE4160080u, 0x000A0000u, 0xE1000000u, 0x00000400u,
                                                               0xF1000000u, 0x15550400u}));
    const std::vector<std::uint8_t> copy = sky.ram.bytes();
    // Returns 0 for a refusal: here with 16 bytes of room, and on the next line with a head that
    // is not 8-byte aligned although 60 bytes are free.
    EXPECT_EQ(kesvara::append_pal_sky_rectangle(sky.ram.span(), head, head + 16, 0, 0, 0, false), 0u);
    EXPECT_EQ(kesvara::append_pal_sky_rectangle(sky.ram.span(), head + 4, head + 64, 0, 0, 0, false), 0u);
    // An empty rectangle is no write and keeps the head, whatever the room.
    EXPECT_EQ(kesvara::append_pal_sky_rectangle(sky.ram.span(), head, head, 400, 0, 0, false), head);
    EXPECT_TRUE(sky.ram.bytes() == copy);
}

TEST(SkyPreflight, TheMapAndTheRoom) {
    // The temporary Sky lives until the end of the full expression, so its span stays valid during
    // the call.
    EXPECT_TRUE(kesvara::pal_sky_preflight(Sky{}.ram.span(), true));
    EXPECT_FALSE(kesvara::pal_sky_preflight(Sky{}.ram.span(), false));
    // Every single changed map byte refuses.
    Sky sky;
    for (std::uint32_t i = 0; i < 24 * 14; ++i) {
        const std::uint8_t byte = sky.ram.byte(tile_map + i);
        // Map values run from 0 to 15, so flipping bit 4 always gives a value that the map never
        // holds.
        sky.ram.set_byte(tile_map + i, byte ^ 0x10);
        EXPECT_FALSE(kesvara::pal_sky_preflight(sky.ram.span(), true)) << i;
        // Puts the byte back before the next round; otherwise every later refusal would be
        // explained by this one.
        sky.ram.set_byte(tile_map + i, byte);
    }
    EXPECT_TRUE(kesvara::pal_sky_preflight(sky.ram.span(), true));
    // 2592 bytes left are enough; the next pointer leaves 2584.
    EXPECT_TRUE(kesvara::pal_sky_preflight(Sky(0x10000 - 2592).ram.span(), true));
    EXPECT_FALSE(kesvara::pal_sky_preflight(Sky(0x10000 - 2584).ram.span(), true));
    Sky unknown;
    // This base is not one of the two buffers, so no bounds are found and there is no known room.
    unknown.ram.set_word(0x800A4AA4u, 0x800D0328u);
    EXPECT_FALSE(kesvara::pal_sky_preflight(unknown.ram.span(), true));
}

TEST(SkyScope, EmitAndAspectWriteInsideTheScope) {
    Sky sky;
    const std::uint32_t open = sky.ram.word(gfx);
    const kesvara::PalSkyWriteScope scope(sky.ram.span(), true);
    ASSERT_TRUE(scope.active());
    // Switching on writes two commands, 16 bytes. Switching off further down writes one, 8 bytes.
    kesvara_pal_sky_aspect(sky.ram.rdram(), true);
    EXPECT_EQ(sky.ram.word(gfx), open + 16);
    std::uint32_t head = sky.ram.word(gfx);
    head = kesvara_pal_sky_emit(sky.ram.rdram(), head, 0, 0, 0, false);
    EXPECT_EQ(head, open + 40);
    // An empty rectangle hands back the same head, so a caller can chain the result without
    // testing for it.
    EXPECT_EQ(kesvara_pal_sky_emit(sky.ram.rdram(), head, -128, 0, 0, false), head);
    // Stores the head that emit returned, because the aspect helper takes its position from the
    // word at gfx. Without this it would overwrite the rectangle.
    sky.ram.set_word(gfx, head);
    kesvara_pal_sky_aspect(sky.ram.rdram(), false);
    EXPECT_EQ(sky.ram.word(gfx), head + 8);
    EXPECT_EQ(sky.words(open, 4), (std::vector<std::uint32_t>{0xE0525464u, 0x10000064u, 0x64000033u, 1}));
    EXPECT_EQ(sky.words(open + 16, 1), (std::vector<std::uint32_t>{0xE4160080u}));
    EXPECT_EQ(sky.words(head, 2), (std::vector<std::uint32_t>{0x64000033u, 0}));
}

TEST(SkyScope, NestedScopesRestoreInReverseOrder) {
    Sky outer_sky, inner_sky;
    const std::uint32_t outer_head = outer_sky.ram.word(gfx);
    {
        const kesvara::PalSkyWriteScope outer(outer_sky.ram.span(), true);
        {
            const kesvara::PalSkyWriteScope inner(inner_sky.ram.span(), true);
            ASSERT_TRUE(inner.active());
            // The innermost active scope decides which RAM emit may write. While inner is open
            // that is inner_sky, and outer_sky is refused a few lines below although its own scope
            // still exists.
            EXPECT_EQ(kesvara_pal_sky_emit(inner_sky.ram.rdram(), inner_sky.ram.word(gfx), 0, 0, 0, false),
                      inner_sky.ram.word(gfx) + 24);
            // An inactive scope inside changes nothing.
            const kesvara::PalSkyWriteScope refused(outer_sky.ram.span(), false);
            EXPECT_FALSE(refused.active());
            EXPECT_DEATH(kesvara_pal_sky_emit(outer_sky.ram.rdram(), outer_head, 0, 0, 0, false), "");
        }
        // Closing inner makes outer the current scope again. From here the two RAMs have swapped
        // roles, and after the outer block neither is accepted.
        EXPECT_EQ(kesvara_pal_sky_emit(outer_sky.ram.rdram(), outer_head, 0, 0, 0, false), outer_head + 24);
        EXPECT_DEATH(kesvara_pal_sky_emit(inner_sky.ram.rdram(), inner_sky.ram.word(gfx), 0, 0, 0, false), "");
    }
    EXPECT_DEATH(kesvara_pal_sky_emit(outer_sky.ram.rdram(), outer_head, 0, 0, 0, false), "");
}

TEST(SkyScopeDeathTest, HelpersStopWithoutScopeOrRoom) {
    Sky sky;
    // Runs before any scope exists on this thread, so the stop comes from the missing scope and
    // not from a lack of room.
    EXPECT_DEATH(kesvara_pal_sky_aspect(sky.ram.rdram(), true), "");
    const kesvara::PalSkyWriteScope scope(sky.ram.span(), true);
    ASSERT_TRUE(scope.active());
    const std::uint32_t end = 0x800D0320u + 0x10008u;
    // A rectangle needs 24 bytes and only 16 are left. The next head lies past the end of the list
    // altogether.
    EXPECT_DEATH(kesvara_pal_sky_emit(sky.ram.rdram(), end - 16, 0, 0, 0, false), "");
    EXPECT_DEATH(kesvara_pal_sky_emit(sky.ram.rdram(), end + 8, 0, 0, 0, false), "");
    EXPECT_DEATH(kesvara_pal_sky_emit(sky.ram.rdram(), 0, 400, 0, 0, false), "");  // empty, head 0
    // The last position where a rectangle fits; the returned head equals the end, which is still a
    // valid pointer.
    EXPECT_EQ(kesvara_pal_sky_emit(sky.ram.rdram(), end - 24, 0, 0, 0, false), end);
    // With 8 bytes left, switching on needs 16 and stops, while switching off needs 8 and fills
    // the list exactly.
    sky.ram.set_word(gfx, end - 8);
    EXPECT_DEATH(kesvara_pal_sky_aspect(sky.ram.rdram(), true), "");
    kesvara_pal_sky_aspect(sky.ram.rdram(), false);
    EXPECT_EQ(sky.ram.word(gfx), end);
}

}  // namespace
