// The HUD placement, its scope, and the radar repairs over a synthetic guest
// RAM, proven against the synthetic profile.
#include "kesvara/widescreen_hud.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kesvara/pal_gfx.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "support/synthetic_widescreen_profile.hpp"
#include "widescreen_test_memory.hpp"

namespace {

using kesvara::PalHudDraw;
using kesvara::PalHudGroup;
using test_support::PalScreen;
using test_support::SyntheticGuestRam;
using widescreen_test::objects;
using widescreen_test::one;
using widescreen_test::record;

// Checks where the widescreen HUD code places each element, using a guest memory built by hand.
// HudGame writes a match state, the radar in record 0, records 1 to 43 and two texts, and its
// place method asks pal_hud_placement about one object. A test then either compares the answer
// with table_group and expected_placement, or first changes a byte or word and looks at the
// resulting group. Records 1 to 43 share the frame table declared here, so a flag written at its
// start reaches all of them. The synthetic profile must be held wherever a digest decides, which
// is in high resolution and for the radar.
constexpr std::uint32_t frames = 0x8026182Cu;  // the first frame table the tests give records 1 to 43

// The group of each record as the game's HUD table has it.
PalHudGroup table_group(std::uint32_t n) {
    // Built once, on the first call. Records 15 to 19, 22 and 23 are in none of the lists, so they
    // keep the zero enumerator from the value-initialised array. The index is not checked, so n
    // must stay below 44.
    static const std::array<PalHudGroup, 44> groups = [] {
        std::array<PalHudGroup, 44> g{};
        g[0] = PalHudGroup::radar;
        for (int n : {1, 3, 4, 7, 9, 11, 12, 20, 24, 25, 26}) g[n] = PalHudGroup::quarter;
        for (int n : {2, 5, 6, 8, 10, 13, 14, 21, 27, 28, 29}) g[n] = PalHudGroup::three_quarter;
        for (int n = 30; n <= 35; ++n) g[n] = PalHudGroup::left_edge;
        for (int n = 36; n <= 43; ++n) g[n] = PalHudGroup::right_edge;
        return g;
    }();
    return groups[n];
}

// A sprite definition each record accepts.
std::uint32_t definition_for(std::uint32_t n) {
    // Definitions are tied to record numbers, so a record needs an address from its own row here.
    // Record 1 given 0x80076F88, which records 3 to 6 use, is refused in
    // DefinitionsAndFrameTablesEachRecordAccepts.
    if (n == 1 || n == 2) return 0x80076F70u;
    if (n >= 3 && n <= 6) return 0x80076F88u;
    if (n == 7 || n == 8) return 0x80076F94u;
    if (n == 9 || n == 10) return 0x80076F10u;
    if ((n >= 11 && n <= 14) || (n >= 31 && n <= 35) || (n >= 40 && n <= 42)) return 0x80076EF8u;
    if (n == 20 || n == 21) return 0x80076F04u;
    if (n == 24 || n == 25 || n == 27 || n == 28) return 0x80076F4Cu;
    if (n == 30) return 0x80076F7Cu;
    if (n == 38) return 0x80076F1Cu;
    if (n == 39) return 0x80076F28u;
    // Entries are 12 bytes apart, so this is entry 5, at 0x80259954. Records 15 to 19, 22 and 23
    // also end up here.
    return 0x80259918u + 12 * 5;  // an entry of the game's table (records 26, 29, 36, 37, 43)
}

// A guest RAM in which the tested elements start out acceptable, so a test can break one condition
// and know that the refusal comes from it. Tests change ram directly; place reads whatever is
// there at the time of the call.
struct HudGame {
    explicit HudGame(PalScreen screen, bool profile_bytes = true) {
        test_support::set_pal_match(ram, screen);
        test_support::set_pal_gfx(ram, 0x100);
        if (profile_bytes) {
            // Only the high-resolution path proves this code by digest, so a low-resolution game
            // goes without it. The radar piece table is needed in both resolutions.
            if (screen == PalScreen::high_resolution) test_support::put_high_sprite_edges_code(ram);
            test_support::put_radar_piece_table(ram);
        }
        // The radar, record 0.
        ram.set_byte(record(0) + 4, 1);
        // Bytes 4 and 5 are part of the acceptance test: RefusesOutsideTheProvenState shows that a
        // sprite record with 2 in byte 4, or 10 in byte 5, is no longer placed.
        ram.set_byte(record(0) + 5, 11);
        ram.set_word(record(0) + 0x14, 0x80259918u);
        ram.set_word(record(0) + 0x34, 0x8006D718u);
        ram.set_word(record(0) + 0x28, one);
        ram.set_word(record(0) + 0x2C, one);
        ram.set_word(record(0) + 0x30, 0x80261B44u);
        // These three words form the entry that the radar's definition word at 0x14 points to.
        // They are compared by value, apart from the piece table digest, so changing one of them
        // refuses the radar.
        ram.set_word(0x80259918u, 0x00400040u);
        ram.set_word(0x8025991Cu, 0x010C0000u);
        ram.set_word(0x80259920u, 0x80201280u);
        // Records 1 to 43 over one frame table whose first entry is placed.
        for (std::uint32_t n = 1; n <= 43; ++n) {
            // Starts at 1 because record 0 has its own definition and frame table above. A record
            // gets the same kind, byte 5 and scales as the radar, and differs from its neighbours
            // only in its definition.
            ram.set_byte(record(n) + 4, 1);
            ram.set_byte(record(n) + 5, 11);
            ram.set_word(record(n) + 0x14, definition_for(n));
            ram.set_word(record(n) + 0x28, one);
            ram.set_word(record(n) + 0x2C, one);
            ram.set_word(record(n) + 0x30, frames);
        }
        // Bit 7 marks a frame as placed. The scan stops at the first flagged entry, so this single
        // byte is enough for every record that points to this table.
        ram.set_byte(frames, 0x80);
        // The two prompt texts.
        for (std::uint32_t text : {0x801650DCu, 0x80165104u}) {
            // Texts are recognised by other fields than sprites: 2 in byte 4, 11 in byte 6, and a
            // pointer at 0x14 that must be aligned, since 0x80300002 is refused later.
            ram.set_byte(text + 4, 2);
            ram.set_byte(text + 6, 11);
            ram.set_word(text + 0x14, 0x80300000u);
        }
    }

    // Const, so one game can serve many queries without an earlier one changing the answer to a
    // later one. The object is 64 bits wide because the tests also pass whole register values,
    // with and without a proper sign extension.
    kesvara::PalHudPlacement place(PalHudDraw draw, std::uint64_t object, bool widescreen = true) const {
        return kesvara::pal_hud_placement(ram.span(), widescreen, draw, object);
    }

    SyntheticGuestRam ram;
};

// The expected numbers are written out here instead of being taken from the code under test. The
// high-resolution x offset is twice the low one in every group, for example -744 against -372. The
// y offset does not follow that rule: the quarter groups go from -32 to 168 and the radar from -4
// to 224, so neither column can be derived from the other.
kesvara::PalHudPlacement expected_placement(PalHudGroup group, bool high) {
    switch (group) {
        case PalHudGroup::left_edge: return {group, 0x000, static_cast<std::int16_t>(high ? -48 : -24), static_cast<std::int16_t>(high ? 8 : 4)};
        case PalHudGroup::right_edge: return {group, 0x400, static_cast<std::int16_t>(high ? -2568 : -1284), 0};
        // The origin runs from 0x000 at the left edge to 0x400 at the right, so a quarter is 0x100
        // and three quarters 0x300.
        case PalHudGroup::quarter: return {group, 0x100, static_cast<std::int16_t>(high ? -744 : -372), static_cast<std::int16_t>(high ? 168 : -32)};
        case PalHudGroup::three_quarter: return {group, 0x300, static_cast<std::int16_t>(high ? -1808 : -904), static_cast<std::int16_t>(high ? 168 : -32)};
        case PalHudGroup::radar: return {group, 0x800, 0, static_cast<std::int16_t>(high ? 224 : -4)};
        default: return {PalHudGroup::none, 0, 0, 0};
    }
}

void expect_placement(const kesvara::PalHudPlacement& got, const kesvara::PalHudPlacement& want, const char* what,
                      std::uint32_t n) {
    // EXPECT rather than ASSERT, so a wrong record reports all of its differing fields and the
    // loop goes on to the next one.
    EXPECT_EQ(got.group, want.group) << what << ' ' << n;
    EXPECT_EQ(got.origin, want.origin) << what << ' ' << n;
    EXPECT_EQ(got.offset_x, want.offset_x) << what << ' ' << n;
    EXPECT_EQ(got.offset_y, want.offset_y) << what << ' ' << n;
}

TEST(HudPlacement, RecordsTextsAndScoreFlagsInBothResolutions) {
    test_support::UseSyntheticWidescreenProfile profile;
    for (PalScreen screen : {PalScreen::low_resolution, PalScreen::high_resolution}) {
        // Picks the column of expected numbers, and must agree with the screen the game below is
        // built for.
        const bool high = screen == PalScreen::high_resolution;
        const HudGame game(screen);
        // Record 0 is included, so the radar is checked in both resolutions as well. This needs
        // the piece table that HudGame writes and the synthetic profile's digest for it.
        for (std::uint32_t n = 0; n <= 43; ++n)
            expect_placement(game.place(PalHudDraw::sprite, record(n)), expected_placement(table_group(n), high),
                             high ? "high" : "low", n);
        expect_placement(game.place(PalHudDraw::text, 0x801650DCu), expected_placement(PalHudGroup::quarter, high),
                         "text", 0);
        expect_placement(game.place(PalHudDraw::text, 0x80165104u),
                         expected_placement(PalHudGroup::three_quarter, high), "text", 1);
        // The score flags are record 30, whatever the object says.
        expect_placement(game.place(PalHudDraw::score_flags, 0), expected_placement(PalHudGroup::left_edge, high),
                         "score flags", 30);
        // A register value sign-extended from the 32-bit address is the same object.
        expect_placement(game.place(PalHudDraw::sprite, 0xFFFFFFFF00000000u | record(31)),
                         expected_placement(PalHudGroup::left_edge, high), "sign-extended", 31);
    }
    // The low-resolution placement of the score flags as numbers.
    const HudGame game(PalScreen::low_resolution);
    // Literal numbers, so a mistake shared by expected_placement and the placement code would
    // still show for this element.
    const kesvara::PalHudPlacement flags = game.place(PalHudDraw::score_flags, 0);
    EXPECT_EQ(flags.origin, 0);
    EXPECT_EQ(flags.offset_x, -24);
    EXPECT_EQ(flags.offset_y, 4);
}

// The scan walks 12-byte frame entries and looks at the first byte of each. An entry with neither
// bit 7 nor bit 0 is skipped; the first one with either bit decides, and bit 0 wins over bit 7.
TEST(HudPlacement, TheFirstFlaggedFrameDecides) {
    test_support::UseSyntheticWidescreenProfile profile;
    struct Case {
        std::vector<std::uint8_t> flags;  // first bytes of the frame entries
        PalHudGroup group;
    };
    // In the third case entries 0 and 1 carry no deciding bit, so the 0x80 of entry 2 places the
    // record. In the fourth, entry 2 holds 0x01 and ends the scan with none before the 0x80 of
    // entry 3 is reached.
    const Case cases[] = {
        {{0x90}, PalHudGroup::left_edge},              // bit 4 is ignored
        {{0x81}, PalHudGroup::none},
        {{0x10, 0x00, 0x80}, PalHudGroup::left_edge},  // entries with only bit 4 are skipped
        {{0x00, 0x00, 0x01, 0x80}, PalHudGroup::none},
        {std::vector<std::uint8_t>(15, 0x00), PalHudGroup::none},
    };
    for (const Case& c : cases) {
        HudGame game(PalScreen::low_resolution);
        // Clears the placed flag that the HudGame constructor left in the first entry, which would
        // otherwise decide before anything written further on.
        game.ram.set_byte(frames, 0);
        for (std::size_t i = 0; i < c.flags.size(); ++i)
            game.ram.set_byte(frames + 12 * static_cast<std::uint32_t>(i), c.flags[i]);
        EXPECT_EQ(game.place(PalHudDraw::sprite, record(30)).group, c.group) << c.flags.size();
    }
    // At most 16 entries are read: a placed 17th frame does not count.
    HudGame game(PalScreen::low_resolution);
    game.ram.set_byte(frames, 0);
    // Index 16 is the 17th entry, 192 bytes in. The write at index 15 below is the last one that
    // still counts, which fixes the limit from both sides.
    game.ram.set_byte(frames + 12 * 16, 0x80);
    EXPECT_EQ(game.place(PalHudDraw::sprite, record(30)).group, PalHudGroup::none);
    game.ram.set_byte(frames + 12 * 15, 0x80);
    EXPECT_EQ(game.place(PalHudDraw::sprite, record(30)).group, PalHudGroup::left_edge);
    // Never past the range's end: a frame table at its last entry reads only that one.
    game.ram.set_word(record(30) + 0x30, 0x80261D24u);
    EXPECT_EQ(game.place(PalHudDraw::sprite, record(30)).group, PalHudGroup::none);
    game.ram.set_byte(0x80261D24u, 0x80);
    EXPECT_EQ(game.place(PalHudDraw::sprite, record(30)).group, PalHudGroup::left_edge);
}

TEST(HudPlacement, DefinitionsAndFrameTablesEachRecordAccepts) {
    test_support::UseSyntheticWidescreenProfile profile;
    struct Case {
        // The word w replaces the definition at 0x14 and v the frame table address at 0x30 of
        // record n.
        std::uint32_t n;
        std::uint32_t w;
        std::uint32_t v;
        PalHudGroup group;
    };
    // The definition table ends with the entry at 0x900, so 0x90C is one step too far and 6 falls
    // between entries. Some definitions are accepted only together with one frame table: with
    // 0x80076F7C, record 37 needs 0x80261C70 and record 38 needs 0x80261C7C. Frame tables normally
    // start between 0x8026182C and 0x80261D24 in steps of 12; record 43 with 0x80076F28 may use
    // the two addresses just after that.
    const Case cases[] = {
        {30, 0x80259918u + 12, frames, PalHudGroup::none},  // the game's table only for 26, 29, 36, 37, 43
        {26, 0x80259918u + 0x900, frames, PalHudGroup::quarter},  // the last entry of the table
        {26, 0x80259918u + 0x90C, frames, PalHudGroup::none},
        {26, 0x80259918u + 6, frames, PalHudGroup::none},
        {37, 0x80076F7Cu, frames, PalHudGroup::none},  // needs its frame table 0x80261C70
        {37, 0x80076F7Cu, 0x80261C70u, PalHudGroup::right_edge},
        {38, 0x80076F7Cu, frames, PalHudGroup::none},
        {38, 0x80076F7Cu, 0x80261C7Cu, PalHudGroup::right_edge},
        {39, 0x80076EF8u, frames, PalHudGroup::none},
        {39, 0x80076EF8u, 0x80261C88u, PalHudGroup::right_edge},
        {43, 0x80076F28u, 0x80261D30u, PalHudGroup::right_edge},
        {43, 0x80076F28u, 0x80261D3Cu, PalHudGroup::right_edge},
        {43, 0x80076F28u, frames, PalHudGroup::none},
        {30, 0x80076F7Cu, 0x80261D30u, PalHudGroup::none},  // past the normal range
        {30, 0x80076F7Cu, frames + 4, PalHudGroup::none},   // off the 12-byte step
        {30, 0x80076F7Cu, frames - 12, PalHudGroup::none},
        {1, 0x80076F88u, frames, PalHudGroup::none},        // another record's definition
    };
    for (const Case& c : cases) {
        HudGame game(PalScreen::low_resolution);
        game.ram.set_word(record(c.n) + 0x14, c.w);
        game.ram.set_word(record(c.n) + 0x30, c.v);
        // Flags the first frame at the new address as placed, so a result of none comes from the
        // refused address and not from an unflagged frame.
        game.ram.set_byte(c.v, 0x80);
        EXPECT_EQ(game.place(PalHudDraw::sprite, record(c.n)).group, c.group)
            << c.n << ' ' << std::hex << c.w << ' ' << c.v;
    }
}

TEST(HudPlacement, RefusesOutsideTheProvenState) {
    test_support::UseSyntheticWidescreenProfile profile;
    using Change = void (*)(SyntheticGuestRam&);
    struct Case {
        const char* what;
        Change change;
        PalHudDraw draw;
        std::uint32_t object;  // placed before the change
    };
    // Each entry breaks one condition. The scale case is the float just above 1.0, which shows
    // that the comparison is exact and has no tolerance.
    const Case changes[] = {
        {"state pointer", [](SyntheticGuestRam& r) { r.set_word(0x8009E02Cu, 0x8013B41Cu); }, PalHudDraw::sprite, record(30)},
        {"stage 0", [](SyntheticGuestRam& r) { r.set_byte(0x8013B446u, 5); }, PalHudDraw::sprite, record(30)},
        {"stage 3", [](SyntheticGuestRam& r) { r.set_byte(0x8013B44Cu, 3); }, PalHudDraw::sprite, record(30)},
        {"replay byte", [](SyntheticGuestRam& r) { r.set_byte(0x8013B452u, 1); }, PalHudDraw::sprite, record(30)},
        {"continuity byte", [](SyntheticGuestRam& r) { r.set_byte(0x8012DE27u, 2); }, PalHudDraw::sprite, record(30)},
        {"flag 2", [](SyntheticGuestRam& r) { r.set_byte(0x8013B42Au, 2); }, PalHudDraw::sprite, record(30)},
        {"screen", [](SyntheticGuestRam& r) { r.set_word(0x80143D6Cu, 0x80261E6Cu); }, PalHudDraw::sprite, record(30)},
        {"kind", [](SyntheticGuestRam& r) { r.set_byte(record(30) + 4, 2); }, PalHudDraw::sprite, record(30)},
        {"byte 5", [](SyntheticGuestRam& r) { r.set_byte(record(30) + 5, 10); }, PalHudDraw::sprite, record(30)},
        {"scale", [](SyntheticGuestRam& r) { r.set_word(record(30) + 0x2C, 0x3F800001u); }, PalHudDraw::sprite, record(30)},
        {"text kind", [](SyntheticGuestRam& r) { r.set_byte(0x801650DCu + 4, 1); }, PalHudDraw::text, 0x801650DCu},
        {"text byte 6", [](SyntheticGuestRam& r) { r.set_byte(0x801650DCu + 6, 12); }, PalHudDraw::text, 0x801650DCu},
        {"text pointer", [](SyntheticGuestRam& r) { r.set_word(0x801650DCu + 0x14, 0x80300002u); }, PalHudDraw::text, 0x801650DCu},
    };
    for (const Case& c : changes) {
        // A fresh game for each case, because the changes would otherwise add up and hide which
        // one refused.
        HudGame game(PalScreen::low_resolution);
        // Proves that the object was placed before the change. Without it a case could pass on an
        // object that is refused anyway.
        ASSERT_NE(game.place(c.draw, c.object).group, PalHudGroup::none) << c.what;
        c.change(game.ram);
        EXPECT_EQ(game.place(c.draw, c.object).group, PalHudGroup::none) << c.what;
    }
    struct Object {
        const char* what;
        PalHudDraw draw;
        std::uint64_t object;
    };
    // The upper half of the object must be the sign extension of the lower. With 0x80000000 and
    // above in the lower half, an upper half of 1 is refused; an upper half of all ones is refused
    // when bit 31 of the lower half is clear.
    const Object objects_refused[] = {
        {"other text", PalHudDraw::text, 0x801650E0u},
        {"a sprite as text", PalHudDraw::text, record(30)},
        {"between records", PalHudDraw::sprite, record(30) + 4},
        {"record 44", PalHudDraw::sprite, record(44)},
        {"below the table", PalHudDraw::sprite, objects - 60},
        {"not sign-extended", PalHudDraw::sprite, 0x100000000u | record(30)},
        {"upper half of the other sign", PalHudDraw::sprite, 0xFFFFFFFF00000000u | 0x0013CB84u},
        {"unaligned", PalHudDraw::sprite, record(30) + 2},
        {"draw 3", static_cast<PalHudDraw>(3), record(30)},
    };
    const HudGame game(PalScreen::low_resolution);
    for (const Object& o : objects_refused) EXPECT_EQ(game.place(o.draw, o.object).group, PalHudGroup::none) << o.what;
    // Widescreen off, or a span that is not the console's RAM.
    EXPECT_EQ(game.place(PalHudDraw::sprite, record(30), false).group, PalHudGroup::none);
    // One word short of 8 MiB. Record 30 still lies inside the span, so the refusal comes from the
    // size alone.
    EXPECT_EQ(kesvara::pal_hud_placement(game.ram.span().first(0x7FFFFC), true, PalHudDraw::sprite, record(30)).group,
              PalHudGroup::none);
}

TEST(HudPlacement, DigestGatesActWithTheirBytesAndRefuseOneFlippedByte) {
    test_support::UseSyntheticWidescreenProfile profile;
    {
        // High resolution proves the code at 0x807AA008.
        HudGame game(PalScreen::high_resolution);
        // Shows first that the bytes HudGame wrote match the digest, so the refusal after the flip
        // is due to that one bit.
        EXPECT_EQ(game.place(PalHudDraw::sprite, record(30)).group, PalHudGroup::left_edge);
        game.ram.set_byte(0x807AA008u + 691, game.ram.byte(0x807AA008u + 691) ^ 0x01);
        EXPECT_EQ(game.place(PalHudDraw::sprite, record(30)).group, PalHudGroup::none);
    }
    for (PalScreen screen : {PalScreen::low_resolution, PalScreen::high_resolution}) {
        // The radar proves its piece table.
        HudGame game(screen);
        EXPECT_EQ(game.place(PalHudDraw::sprite, record(0)).group, PalHudGroup::radar);
        // The flipped byte lies in the radar's piece table, outside the frame entries that the
        // other records read here.
        game.ram.set_byte(0x80261B44u + 100, game.ram.byte(0x80261B44u + 100) ^ 0x80);
        EXPECT_EQ(game.place(PalHudDraw::sprite, record(0)).group, PalHudGroup::none);
        // The piece table gates the radar alone: record 1 keeps its placement in both resolutions
        // although the digest no longer matches.
        EXPECT_EQ(game.place(PalHudDraw::sprite, record(1)).group, PalHudGroup::quarter);
    }
    {
        // And the radar's fixed table words.
        HudGame game(PalScreen::low_resolution);
        // The piece table is left intact, so this refusal comes from the third word of the
        // definition entry.
        game.ram.set_word(0x80259920u, 0x80201288u);
        EXPECT_EQ(game.place(PalHudDraw::sprite, record(0)).group, PalHudGroup::none);
    }
}

// Holds no synthetic profile, unlike the other tests, so the entries of the build itself apply.
// HudGame still writes the same bytes; what refuses is the missing entry, not a mismatch.
TEST(HudPlacement, WithoutProfileEntriesTheGatesRefuse) {
    // The build's own profile carries no entries without the game image.
    if (kesvara::pal_widescreen_profile().radar_piece_table.present) GTEST_SKIP() << "built with the game image";
    const HudGame high(PalScreen::high_resolution);
    // The same record is placed in low resolution at the end of this test, so the resolution makes
    // the difference.
    EXPECT_EQ(high.place(PalHudDraw::sprite, record(30)).group, PalHudGroup::none);
    const HudGame low(PalScreen::low_resolution);
    EXPECT_EQ(low.place(PalHudDraw::sprite, record(0)).group, PalHudGroup::none);
    // Low resolution needs no digest for the other elements.
    EXPECT_EQ(low.place(PalHudDraw::sprite, record(30)).group, PalHudGroup::left_edge);
}

}  // namespace
