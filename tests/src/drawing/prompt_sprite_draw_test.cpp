/*
 * Runs the prompt drawer against a synthetic guest memory and checks each display-list word it
 * writes, the prompts it refuses and its behaviour when a routine it calls misbehaves. Small
 * builders make icons, texts and whole prompts; the fixture puts a drawing profile and synthetic
 * artwork in use, both of which are shared program state that it clears again afterwards.
 * Successful draws go through one checker, which rebuilds the expected commands from the prompt
 * and then compares all of guest memory. Refusals are proved by comparing snapshots taken before
 * and after the call. Guest bytes must be proved into a profile before a test alters them, or the
 * alteration would become part of what the profile accepts.
 */
#include "kesvara/pal_prompt_sprite.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "drawing_test_helpers.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_menu_audio.hpp"
#include "support/drawing_guest.hpp"
#include "support/drawing_routines.hpp"
#include "support/fake_drawing_routines.hpp"

namespace {

using kesvara::PromptSpriteIcon;
using kesvara::PromptSpriteResult;
using kesvara::PromptSpriteText;
using test_support::DrawingGuest;
using drawing_test::expected_colour;
using drawing_test::texture_word;

// Lies between the two stack pointers the refusal cases reject, 0x800A08D0 and 0x800A42E0. Other
// expected addresses are derived from it, such as 0x800A3520 in each icon's first command.
constexpr std::uint32_t prompt_caller_sp = 0x800A3800u;

// Synthetic button artwork: three tiles, a repeated row (the first one wins).
std::array<std::uint8_t, 256> tile_of(int seed) {
    std::array<std::uint8_t, 256> t;
    // The remainder keeps each pixel between 0 and 12, so it fits in four bits and indexes one of
    // the 13 colours below. Seed 0 starts 0, 5, 10, 2, which packs two to a byte as 0x05, 0xA2;
    // seed 1 starts 1, 6, packed as 0x16. The different starts let a check tell one tile from
    // another.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>((i * 5 + static_cast<std::size_t>(seed)) % 13);
    return t;
}
const std::array<std::uint8_t, 256> tiles[] = {tile_of(0), tile_of(1), tile_of(2)};
// The second row for family 1 "A" names tile 2, so drawing that tile would show that the lookup
// did not stop at the first match. "ZR" names tile 7 although only tiles 0 to 2 exist, which gives
// the refusal and availability tests a glyph that is listed but cannot be drawn.
const kesvara::PromptArtworkGlyph glyphs[] = {{1, "A", 0}, {2, "Cross", 1}, {4, "Left Shift", 2}, {1, "A", 2}, {3, "ZR", 7}};
const std::uint32_t colors[] = {0x00000000u, 0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0x12345678u, 0xFFFFFF00u,
                                0x80808080u, 0x07070701u, 0xF8F8F8FFu, 0x10203040u, 0xABCDEF01u, 0x0F0F0FFFu,
                                0xFEDCBA98u};
const kesvara::prompt_detail::PromptArtworkView artwork{glyphs, tiles, colors};
// The port's own artwork, which the drawer reads unless other artwork is installed.
const kesvara::prompt_detail::PromptArtworkView own_artwork{kesvara::artwork_glyphs, kesvara::artwork_tiles,
                                                           kesvara::artwork_colors};

// Width and height both come from size, because the drawer refuses an icon whose sides differ; the
// test for that changes height by hand.
PromptSpriteIcon icon(std::int16_t x, std::int16_t y, std::uint8_t family, const char* glyph, std::uint8_t size = 16,
                      std::uint32_t port = 0) {
    PromptSpriteIcon i;
    i.x = x, i.y = y, i.family = family, i.name = glyph, i.port = port, i.width = size, i.height = size;
    return i;
}
PromptSpriteText text(std::int16_t x, std::int16_t y, const char* t, std::uint8_t size = 12, std::uint8_t style = 0) {
    PromptSpriteText p;
    p.x = x, p.y = y, p.text = t, p.size = size, p.style = style;
    return p;
}
// Builds a prompt in status 2, the status the successful draws use; the refusal cases set 1 and 3.
// At most eight entries of each kind are copied, while the counts come from the full vector sizes.
// A test that wants a count of nine therefore passes eight entries and raises the count itself.
PromptSpriteResult prompt(std::vector<PromptSpriteIcon> icons, std::vector<PromptSpriteText> texts) {
    PromptSpriteResult r;
    r.status = 2;
    for (std::size_t i = 0; i < icons.size() && i < 8; ++i) r.icons[i] = icons[i];
    for (std::size_t i = 0; i < texts.size() && i < 8; ++i) r.texts[i] = texts[i];
    r.icon_count = static_cast<std::uint8_t>(icons.size());
    r.text_count = static_cast<std::uint8_t>(texts.size());
    return r;
}

using test_support::DrawingRoutines;
using test_support::translated_routine;
// The game's routines, translated, as the section registry resolves them.
guest_function* const fake_initialize = translated_routine(DrawingRoutines::initialize_sprite);
guest_function* const fake_attach = translated_routine(DrawingRoutines::attach_texture);
guest_function* const fake_draw = translated_routine(DrawingRoutines::draw_sprite);
guest_function* const fake_text_routine = translated_routine(DrawingRoutines::text);

// The complete set for a normal draw. Tests that need a missing or misbehaving routine build their
// own set or change a copy, so this one stays constant.
const kesvara::PalPromptSpriteFunctions prompt_functions{fake_initialize, fake_attach, fake_draw, fake_text_routine};

// A sprite routine that leaves the display list too little room for the texts.
void crowding_draw(std::uint8_t* rdram, guest_context*) {
    // Moves the display-list head to eight bytes before buffer + 0x10008, the end that the room
    // tests measure from. The sprite step thus returns normally, and the shortage is met only when
    // the text is drawn.
    kesvara::set_span_word(test_support::fake_ram(rdram), 0x8009E0C8u, DrawingGuest::buffer + 0x10000u);
}

// Fills the profile with the digests of the guest ranges as they are now. The lengths matter to
// the refusal cases, which flip bytes inside these ranges, including the last one of three of
// them: offset 99 of 100, 763 of 764 and 12287 of 12288.
void prove_all(DrawingGuest& guest, kesvara::PalDrawingProfile& profile) {
    profile.sprite_initializer = guest.prove(0x80008A54u, 96, 31);
    profile.image_routine = guest.prove(0x80007C2Cu, 100, 32);
    profile.sprite_routine = guest.prove(0x80041B50u, 2220, 33);
    profile.text_routine = guest.prove(0x80048660u, 764, 34);
    profile.font_sheet = guest.prove(0x80352800u, 12288, 35);
    // A recognisable value for the word the drawer has to leave as it found it, checked after
    // successful draws and after a routine throws.
    guest.set_word(texture_word, 0x802D1C24u);
}

// Gives each test fresh guest memory, a matching profile and a hooked context, so a test has to
// state only what differs from a drawable prompt.
class PromptSprite : public ::testing::Test {
protected:
    PromptSprite() {
        prove_all(guest_, profile_);
        kesvara::profile_detail::use_pal_drawing_profile(&profile_);
        kesvara::prompt_detail::use_prompt_artwork(&artwork);
        test_support::hooked_context(ctx_, prompt_caller_sp);
    }
    // The profile in use is a member of this fixture, so it is taken out of use before the member
    // is destroyed. Clearing the artwork also brings back the port's own for whatever runs next.
    ~PromptSprite() override {
        kesvara::profile_detail::use_pal_drawing_profile(nullptr);
        kesvara::prompt_detail::use_prompt_artwork(nullptr);
    }

    // Draws and checks every command, the embedded block and that only the
    // display list, its head and the drawing-mode record (when texts are
    // drawn) changed. `art` is the artwork the drawer reads.
    void expect_drawn(const PromptSpriteResult& result, const kesvara::prompt_detail::PromptArtworkView& art = artwork) {
        guest_context caller;
        test_support::hooked_context(caller, prompt_caller_sp);
        // The caller's registers must come back byte for byte, so a copy is kept to compare with
        // after the draw.
        const guest_context kept = caller;
        const std::uint32_t head = guest_.head();
        // Taken before the draw and later patched with just the regions allowed to change. Any
        // other write then shows up as a difference in the final comparison.
        std::vector<std::uint8_t> expected = guest_.snapshot();
        ASSERT_TRUE(kesvara::draw_pal_prompt_sprite(guest_.ram(), caller, result, prompt_functions));
        EXPECT_EQ(std::memcmp(&caller, &kept, sizeof kept), 0);
        EXPECT_EQ(guest_.word(texture_word), 0x802D1C24u);
        // The embedded block is an 8-byte jump, 16 two-byte colours and 128 bytes for each icon's
        // tile. With two icons the second tile starts at head + 168 and the commands at head +
        // 296. The jump has to pass over all of this data, or it would be read as commands.
        const std::uint32_t n = result.icon_count, target = head + 40 + 128 * n;
        EXPECT_EQ(guest_.word(head), 0xDE010000u);
        EXPECT_EQ(guest_.word(head + 4), target);
        // The palette has 16 places but the artwork 13 colours, so places 13 to 15 must be written
        // as zero rather than left with whatever the buffer held.
        for (std::uint32_t k = 0; k < 16; ++k)
            EXPECT_EQ(guest_.half(head + 8 + 2 * k), k < 13 ? expected_colour(art.colors[k]) : 0) << "colour " << k;
        std::vector<std::uint32_t> commands;
        for (std::uint32_t i = 0; i < n; ++i) {
            const PromptSpriteIcon& icon = result.icons[i];
            // Takes the first row that matches both family and name, the same rule the drawer has
            // to follow: family 1 "A" gives tile 0 here, not tile 2.
            const auto rows = std::find_if(art.glyphs.begin(), art.glyphs.end(), [&](const auto& g) {
                return g.family == icon.family && g.name == icon.name;
            });
            ASSERT_NE(rows, art.glyphs.end());
            const kesvara::PromptArtworkTile& t = art.tiles[rows->tile];
            for (std::uint32_t j = 0; j < 128; ++j)
                ASSERT_EQ(guest_.byte(head + 40 + 128 * i + j), (t[2 * j] << 4) | t[2 * j + 1]);
            // The scale is the raw bits of a float relative to the 16-pixel tile: size 16 gives
            // 0x3F800000, size 12 gives 0x3F400000 and size 8 gives 0x3F000000.
            const std::uint32_t scale = std::bit_cast<std::uint32_t>(icon.width / 16.0f);
            // Each icon adds 18 words, or 72 bytes. The tile address moves on by 128 per icon
            // while the palette at head + 8 is shared. The position packs x above y, so an icon at
            // 10, 20 gives 0x000A0014.
            commands.insert(commands.end(),
                            {0xE1000000u, prompt_caller_sp - 0x2E0, 0xE2026008u, 0x00100010u, 0x01000000u,
                             head + 40 + 128 * i, 0x90101000u, 0, 0, 0, 0xE300010Fu, 0x04426642u, head + 8,
                             std::uint32_t(icon.x) << 16 | std::uint32_t(icon.y), scale, scale, 0x5B5B5B5Bu, 0});
        }
        std::vector<kesvara::EngineTextLine> lines;
        for (std::uint32_t i = 0; i < result.text_count; ++i) {
            const PromptSpriteText& t = result.texts[i];
            lines.push_back({t.x, t.y, t.text, t.size, t.style});
        }
        const std::vector<std::uint32_t> text_commands = test_support::expected_text_commands(lines);
        commands.insert(commands.end(), text_commands.begin(), text_commands.end());
        const std::uint32_t end = guest_.head();
        // Checked before the words are compared, because a command too many or too few would make
        // the comparison run over unrelated memory.
        ASSERT_EQ(end, target + 4 * commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i)
            EXPECT_EQ(guest_.word(target + 4 * static_cast<std::uint32_t>(i)), commands[i]) << "word " << i;
        const std::vector<std::uint8_t> after = guest_.snapshot();
        // Accepts what was written from the old head up to the new one, since the checks above
        // have already covered those bytes. The word at 0x8009E0C8 is the head itself and is
        // patched separately with its exact expected value.
        std::memcpy(expected.data() + (head - 0x80000000u), after.data() + (head - 0x80000000u), end - head);
        std::memcpy(expected.data() + (0x8009E0C8u - 0x80000000u), &end, 4);
        // Without texts these 12 bytes are not excused, so a prompt of icons alone must leave the
        // record untouched.
        if (!lines.empty()) std::memcpy(expected.data() + 0xBDB20, after.data() + 0xBDB20, 12);
        EXPECT_TRUE(after == expected);
        // Puts the head back so that several draws in one test start from the same place and do
        // not use up the buffer.
        guest_.head(head);
    }

    DrawingGuest guest_;
    guest_context ctx_;
    kesvara::PalDrawingProfile profile_{};
};

// Covers both ends of what is accepted: port 3, sizes 8, 12 and 16, an icon whose lower edge is
// exactly 240 (232 + 8), a prompt without texts, and the full eight icons with eight texts, where
// the commands start at head + 1064.
TEST_F(PromptSprite, DrawsIconsThenTextsThroughTheGameRoutines) {
    expect_drawn(prompt({icon(10, 20, 1, "A"), icon(304, 232, 4, "Left Shift", 8, 3)},
                        {text(40, 22, "Press"), text(10, 231, "small 12", 8, 4)}));
    expect_drawn(prompt({icon(0, 0, 2, "Cross", 12)}, {}));
    std::vector<PromptSpriteIcon> eight(8, icon(1, 2, 1, "A"));
    std::vector<PromptSpriteText> texts(8, text(0, 0, "Eight"));
    expect_drawn(prompt(eight, texts));
}

TEST_F(PromptSprite, OneIconNeedsRoomFor1192Bytes) {
    PromptSpriteResult one = prompt({icon(0, 0, 1, "A")}, {});
    // Lies past a text count of zero, so it must neither be drawn nor make the missing text
    // routine a reason to refuse.
    one.texts[0] = text(0, 0, "not counted");  // beyond the text count
    const kesvara::PalPromptSpriteFunctions no_text{fake_initialize, fake_attach,
                                                    fake_draw, nullptr};
    // Leaves exactly 1192 bytes, which is 40 for the jump and palette plus 1152 for one icon. The
    // second attempt below starts eight bytes later, leaves 1184 and must be refused without a
    // write.
    guest_.head(DrawingGuest::buffer + 0x10008u - 1192);
    const std::uint32_t head = guest_.head();
    ASSERT_TRUE(kesvara::draw_pal_prompt_sprite(guest_.ram(), ctx_, one, no_text));
    // 168 is 40 + 128: one tile is embedded, and the commands start right after it.
    EXPECT_EQ(guest_.word(head + 4), head + 168);
    guest_.head(DrawingGuest::buffer + 0x10008u - 1184);
    const std::vector<std::uint8_t> before = guest_.snapshot();
    EXPECT_FALSE(kesvara::draw_pal_prompt_sprite(guest_.ram(), ctx_, one, no_text));
    EXPECT_TRUE(guest_.snapshot() == before);
}

TEST_F(PromptSprite, EveryRefusalLeavesMemoryUntouched) {
    const PromptSpriteIcon good_icon = icon(10, 10, 1, "A");
    const PromptSpriteText good_text = text(10, 40, "Go");
    struct Case {
        const char* name;
        PromptSpriteResult result;
        // Applied to a guest that has already been proved, just before the snapshot, so the change
        // itself is not taken for a write by the drawer. Cases whose prompt alone is the reason to
        // refuse leave it empty.
        std::function<void(DrawingGuest&, guest_context&, kesvara::PalPromptSpriteFunctions&)> change = {};
    };
    PromptSpriteResult unprepared = prompt({good_icon}, {});
    unprepared.status = 1;
    PromptSpriteResult left_as_it_was = prompt({good_icon}, {});
    left_as_it_was.status = 3;
    // The arrays hold eight entries, so the ninth exists only in the count. The drawer has to
    // refuse on the count before it reads that far.
    PromptSpriteResult nine_icons = prompt(std::vector(8, good_icon), {});
    nine_icons.icon_count = 9;
    PromptSpriteResult nine_texts = prompt({good_icon}, std::vector(8, good_text));
    nine_texts.text_count = 9;
    PromptSpriteIcon uneven = good_icon;
    uneven.height = 15;
    const auto& with_text = prompt({good_icon}, {good_text});
    // Most limits sit one step past a value that is accepted. At size 16, x 305 would reach 321 on
    // a 320-wide screen and y 225 would reach 241 on a 240-high one. A size 8 text is drawn at y
    // 231 above but refused at 232. One bad entry refuses the whole prompt: a good icon followed
    // by one without artwork draws nothing. The room case needs 40 + 1152 + 512 = 1704 bytes and
    // gets eight fewer.
    const Case cases[] = {
        {"texture already shows the glyphs", unprepared},
        {"known prompt left as it was", left_as_it_was},
        {"texts without an icon", prompt({}, {good_text})},
        {"nine icons", nine_icons},
        {"nine texts", nine_texts},
        {"no initialiser", prompt({good_icon}, {}), [](auto&, auto&, auto& f) { f.initialize_sprite = nullptr; }},
        {"no image routine", prompt({good_icon}, {}), [](auto&, auto&, auto& f) { f.attach_texture = nullptr; }},
        {"no sprite routine", prompt({good_icon}, {}), [](auto&, auto&, auto& f) { f.draw_sprite = nullptr; }},
        {"no text routine for a text", with_text, [](auto&, auto&, auto& f) { f.draw_text = nullptr; }},
        {"another screen", with_text, [](DrawingGuest& g, auto&, auto&) { g.set_word(0x8009E02Cu, 0x8013B000u); }},
        {"high resolution", with_text, [](DrawingGuest& g, auto&, auto&) { g.set_byte(0x8013B42Au, 1); }},
        {"screen size", with_text, [](DrawingGuest& g, auto&, auto&) { g.set_word(0x8013B42Cu, 0x014000F1u); }},
        {"initialiser one byte off", with_text, [](DrawingGuest& g, auto&, auto&) { g.set_byte(0x80008A54u, g.byte(0x80008A54u) ^ 1); }},
        {"image routine one byte off", with_text, [](DrawingGuest& g, auto&, auto&) { g.set_byte(0x80007C2Cu + 99, g.byte(0x80007C2Cu + 99) ^ 1); }},
        {"sprite routine one byte off", with_text, [](DrawingGuest& g, auto&, auto&) { g.set_byte(0x80041B50u + 1000, g.byte(0x80041B50u + 1000) ^ 1); }},
        {"text routine one byte off", with_text, [](DrawingGuest& g, auto&, auto&) { g.set_byte(0x80048660u + 763, g.byte(0x80048660u + 763) ^ 1); }},
        {"font sheet one byte off", with_text, [](DrawingGuest& g, auto&, auto&) { g.set_byte(0x80352800u + 12287, g.byte(0x80352800u + 12287) ^ 1); }},
        {"stack one step below the floor", with_text, [](auto&, guest_context& c, auto&) { c.r29 = runtime::sign_extend(0x800A08D0u); }},
        {"stack above the top", with_text, [](auto&, guest_context& c, auto&) { c.r29 = runtime::sign_extend(0x800A42E0u); }},
        {"odd base off", with_text, [](auto&, guest_context& c, auto&) { c.f_odd = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(&c.f0) + 258); }},
        {"port 4", prompt({icon(0, 0, 1, "A", 16, 4)}, {})},
        {"x 305 at size 16", prompt({icon(305, 0, 1, "A")}, {})},
        {"y 225 at size 16", prompt({icon(0, 225, 1, "A")}, {})},
        {"negative x", prompt({icon(-1, 0, 1, "A")}, {})},
        {"size 7", prompt({icon(0, 0, 1, "A", 7)}, {})},
        {"size 17", prompt({icon(0, 0, 1, "A", 17)}, {})},
        {"width not height", prompt({uneven}, {})},
        {"no artwork for the glyph", prompt({good_icon, icon(0, 0, 2, "A")}, {})},
        {"tile outside the artwork", prompt({icon(0, 0, 3, "ZR")}, {})},
        {"question mark", prompt({good_icon}, {text(0, 0, "Why?")})},
        {"41 characters", prompt({good_icon}, {text(0, 0, std::string(41, 'a').c_str())})},
        {"empty text", prompt({good_icon}, {text(0, 0, "")})},
        {"text past the right edge", prompt({good_icon}, {text(309, 0, "ab")})},
        {"size 8 at y 232", prompt({good_icon}, {text(0, 232, "a", 8)})},
        {"size 12 at y 229", prompt({good_icon}, {text(0, 229, "a", 12)})},
        {"style 2", prompt({good_icon}, {text(0, 0, "a", 12, 2)})},
        {"room one byte short", with_text,
         [](DrawingGuest& g, auto&, auto&) { g.head(DrawingGuest::buffer + 0x10008u - (40 + 1152 + 4 * 128) + 8); }},
        {"unknown buffer", with_text, [](DrawingGuest& g, auto&, auto&) { g.set_word(0x800A4AA4u, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own guest, profile and context, so damage done by one case cannot be
        // the reason the next is refused.
        DrawingGuest guest;
        kesvara::PalDrawingProfile profile{};
        prove_all(guest, profile);
        kesvara::profile_detail::use_pal_drawing_profile(&profile);
        guest_context ctx;
        test_support::hooked_context(ctx, prompt_caller_sp);
        // A copy, because a case may clear one of the routines.
        kesvara::PalPromptSpriteFunctions f = prompt_functions;
        if (c.change) c.change(guest, ctx, f);
        const std::vector<std::uint8_t> before = guest.snapshot();
        EXPECT_FALSE(kesvara::draw_pal_prompt_sprite(guest.ram(), ctx, c.result, f));
        EXPECT_TRUE(guest.snapshot() == before);
        // The profile of this case ends with the loop body, so the fixture's is put back in use
        // before it goes.
        kesvara::profile_detail::use_pal_drawing_profile(&profile_);
    }
}

// A glyph is available only when family and whole name match exactly, including letter case and
// trailing spaces, and its tile exists. "ZR" has a row here but fails on tile 7.
TEST_F(PromptSprite, IconAvailabilityFollowsTheArtwork) {
    const std::pair<PromptSpriteIcon, bool> cases[] = {
        {icon(0, 0, 1, "A"), true},          {icon(0, 0, 2, "Cross"), true}, {icon(0, 0, 4, "Left Shift"), true},
        {icon(0, 0, 2, "A"), false},         {icon(0, 0, 1, "a"), false},    {icon(0, 0, 4, "Left"), false},
        {icon(0, 0, 4, "Left Shift "), false}, {icon(0, 0, 3, "ZR"), false},
    };
    for (const auto& [i, available] : cases) EXPECT_EQ(kesvara::pal_prompt_icon_available(i), available) << i.name;
}

// "ZR" is available here and not in the synthetic artwork, so the answers alone already show that
// the source has changed.
TEST_F(PromptSprite, WithoutInstalledArtworkThePortsOwnIsRead) {
    kesvara::prompt_detail::use_prompt_artwork(nullptr);
    const std::pair<PromptSpriteIcon, bool> cases[] = {
        {icon(0, 0, 1, "A"), true},           {icon(0, 0, 2, "Cross"), true},  {icon(0, 0, 3, "ZR"), true},
        {icon(0, 0, 4, "Left Shift"), true},  {icon(0, 0, 1, "a"), false},     {icon(0, 0, 2, "Square "), false},
        {icon(0, 0, 5, "A"), false},          {icon(0, 0, 0, "A"), false},
    };
    for (const auto& [i, available] : cases) EXPECT_EQ(kesvara::pal_prompt_icon_available(i), available) << i.name;
    // The synthetic artwork's colours and tiles differ from the port's, so
    // these prove which artwork reached guest memory.
    ASSERT_NE(kesvara::artwork_colors[1], colors[1]);
    expect_drawn(prompt({icon(10, 20, 1, "A"), icon(40, 20, 4, "Left Shift", 8)}, {text(60, 22, "Pass")}),
                 own_artwork);
}

TEST_F(PromptSprite, AThrowingRoutineGivesTheStackBack) {
    // The 0x600 bytes below the caller's stack pointer include the address 0x2E0 below it that the
    // sprite commands name. They must read the same after the exception as before it, so anything
    // the drawer put there has to be restored while unwinding.
    const std::vector<std::uint8_t> below = guest_.bytes(prompt_caller_sp - 0x600, 0x600);
    // The sprite routine throws after the earlier two have had their turn in the set; no text
    // routine is needed because the prompt has no texts.
    const kesvara::PalPromptSpriteFunctions throwing{fake_initialize, fake_attach,
                                                     test_support::throwing_draw, nullptr};
    EXPECT_THROW(kesvara::draw_pal_prompt_sprite(guest_.ram(), ctx_, prompt({icon(0, 0, 1, "A")}, {}), throwing),
                 std::runtime_error);
    EXPECT_EQ(guest_.bytes(prompt_caller_sp - 0x600, 0x600), below);
    EXPECT_EQ(guest_.word(texture_word), 0x802D1C24u);
}

// These stops end the process, so each call runs as a death test in a child process and is judged
// by its exit code and its message on standard error. The first comes from a sprite routine that
// overruns the buffer, the second from one that leaves too little room for the text that follows.
TEST_F(PromptSprite, StopsThatTheChecksExcludeEndTheProgram) {
    const kesvara::PalPromptSpriteFunctions overrunning{fake_initialize, fake_attach,
                                                        test_support::overrunning_draw, nullptr};
    EXPECT_EXIT(kesvara::draw_pal_prompt_sprite(guest_.ram(), ctx_, prompt({icon(0, 0, 1, "A")}, {}), overrunning),
                ::testing::ExitedWithCode(1), "\\[Runtime\\] The game's display list overran its buffer");
    const kesvara::PalPromptSpriteFunctions crowding{fake_initialize, fake_attach,
                                                     crowding_draw, fake_text_routine};
    EXPECT_EXIT(kesvara::draw_pal_prompt_sprite(guest_.ram(), ctx_, prompt({icon(0, 0, 1, "A")}, {text(0, 0, "Go")}),
                                                crowding),
                ::testing::ExitedWithCode(1), "\\[Runtime\\] The game's text routine could not draw");
}

}  // namespace

namespace {

// Without the supported image's profile nothing proves: sounds answer 3 and
// the prompt drawer refuses, memory untouched.
TEST(EmptyProfile, SoundsAndPromptsRefuse) {
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
    DrawingGuest guest;
    kesvara::PalDrawingProfile unused{};
    // The guest holds bytes that would match this profile, but the profile is never put in use.
    // The refusals below therefore come from the absent profile and not from wrong memory.
    prove_all(guest, unused);
    DrawingRoutines::load(guest.rdram());
    guest_context ctx;
    test_support::hooked_context(ctx, prompt_caller_sp);
    const std::vector<std::uint8_t> before = guest.snapshot();
    EXPECT_EQ(kesvara::play_pal_menu_sound(guest.ram(), ctx, kesvara::PalMenuSound::move,
                                           translated_routine(DrawingRoutines::sound)),
              3);
    EXPECT_FALSE(kesvara::draw_pal_prompt_sprite(guest.ram(), ctx, prompt({icon(0, 0, 1, "A")}, {}), prompt_functions));
    EXPECT_TRUE(guest.snapshot() == before);
}

}  // namespace
