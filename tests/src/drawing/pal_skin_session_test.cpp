// The skin drawing pass over a configured artwork cache (one per program).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "drawing_test_helpers.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "pal_options_skin_internal.hpp"
#include "support/drawing_guest.hpp"
#include "support/fake_drawing_routines.hpp"
#include "support/pal_artwork_image.hpp"

namespace {

using kesvara::options_skin::Session;
using test_support::DrawingGuest;

constexpr std::uint32_t session_caller_sp = 0x800A3000u;
using drawing_test::texture_word;
// A known value for the guest's texture word. It must be there again once a session has ended,
// whether normally or through an exception.
constexpr std::uint32_t texture_before = 0x802D1C24u;

using test_support::DrawingRoutines;
using test_support::translated_routine;
// The game's routines, translated, as the section registry resolves them.
guest_function* const fake_initialize = translated_routine(DrawingRoutines::initialize_sprite);
guest_function* const fake_attach = translated_routine(DrawingRoutines::attach_texture);
guest_function* const fake_draw = translated_routine(DrawingRoutines::draw_sprite);
using test_support::overrunning_draw;
using test_support::throwing_draw;

// The text routine is null because a session draws its text as glyph sprites. open() insists on
// the first three routines and succeeds here without the fourth.
const kesvara::PalOptionsSkinFunctions session_functions{fake_initialize, fake_attach, fake_draw, nullptr};

// The cache is configured once for the suite, while guest memory and the call context are new for
// each test. The constructor then completes the static profile that is already installed.
class SkinPass : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        artwork_ = new test_support::SyntheticArtwork;
        digest_ = base::sha256_hex(artwork_->image);
        profile_.image_sha256 = digest_;
        profile_.menu_asset_21 = {true, 0x80000000u, 0x26F40, base::sha256(artwork_->font_asset)};
        profile_.menu_asset_66 = {true, 0x80000000u, 0x2C00, base::sha256(artwork_->words_asset)};
        kesvara::profile_detail::use_pal_drawing_profile(&profile_);
        ASSERT_TRUE(kesvara::configure_pal_options_skin(artwork_->image));
    }
    // Uninstalls the profile before the artwork goes; font() also points into that artwork.
    static void TearDownTestSuite() {
        kesvara::profile_detail::use_pal_drawing_profile(nullptr);
        delete artwork_;
    }

    // Puts the three routines and the font into guest memory and records the routines in the
    // profile, because open() compares guest memory with them. The texture word gets its known
    // value here.
    SkinPass() {
        profile_.sprite_initializer = guest_.prove(0x80008A54u, 96, 21);
        profile_.image_routine = guest_.prove(0x80007C2Cu, 100, 22);
        profile_.sprite_routine = guest_.prove(0x80041B50u, 2220, 23);
        guest_.put(Session::font_texture, font());
        guest_.set_word(texture_word, texture_before);
        test_support::hooked_context(ctx_, session_caller_sp);
    }

    // A view, not a copy, of the same 8,192 bytes that the cache holds as its font. It is valid
    // until the suite's artwork is deleted.
    static std::span<const std::uint8_t> font() {
        return std::span<const std::uint8_t>(artwork_->font_asset).subspan(0x1A740, 8192);
    }

    // The commands the fakes append for one sprite, from the pass's rules
    // (the initialiser leaves 0x5B in every byte of the record).
    static void sprite_commands(std::vector<std::uint32_t>& out, std::uint32_t sp, std::uint32_t image,
                                std::uint32_t w, std::uint32_t h, std::uint32_t format, std::uint32_t palette, int x,
                                int y, std::uint32_t tile_width, std::uint32_t s, std::uint32_t t, float scale,
                                bool tint) {
        // One sprite makes 2 + 4 + 4 + 8 = 18 words. The order of the four groups matters, since
        // the tests compare the lists word by word.
        out.insert(out.end(), {0xE1000000u, sp - 0x2E0});
        out.insert(out.end(), {0xE200C008u, (w << 16) | h, format, image});
        // Both texture coordinates are shifted up by 5 bits, with s in the upper half of the word.
        // For s = 48 and t = 16 the word is 0x06000200; a tile width of 128 makes the first word
        // 0x90801000.
        out.insert(out.end(), {0x90001000u + (tile_width << 16), 0, (s << 21) + (t << 5), 0});
        // Formats whose low three bits of the top byte are 1 get 0x0F here. For 0x03000000, the
        // menu font, those bits are 3 and the initialiser's 0x5B stays.
        const std::uint32_t c = ((format >> 24) & 7) == 1 ? 0x0F : 0x5B;
        // The position is cut to 16 bits a coordinate, so that a negative x cannot spill into
        // other bits: -8 becomes 0xFFF8.
        out.insert(out.end(), {0xE3000100u | c, 0x04026642u, palette,
                               std::uint32_t(std::uint16_t(x)) << 16 | std::uint16_t(y),
                               std::bit_cast<std::uint32_t>(scale), std::bit_cast<std::uint32_t>(scale),
                               tint ? 0x185BFFB4u : 0x5B5B5B5Bu, 0});
    }

    // One pass of a bar: a chain of `count` tiles over the image.
    static void bar_commands(std::vector<std::uint32_t>& out, std::uint32_t sp, std::uint32_t image,
                             std::uint32_t width, std::uint32_t count, std::uint32_t middle_s, std::uint32_t last_s,
                             std::uint32_t palette, int x, int y, std::uint32_t alpha) {
        // A bar has 2 + 4 + 4 * count + 8 words, so 14 tiles make 70 and 19 tiles make 90.
        out.insert(out.end(), {0xE1000000u, sp - 0x2E0});
        out.insert(out.end(), {0xE200C004u, (width << 16) | 16, 0x01010000u, image});
        for (std::uint32_t i = 0; i < count; ++i) {
            // The first and last tiles carry flags of their own, and the ones between share a
            // third value. The first is tested before the last, so a single tile would count as
            // the first.
            const std::uint32_t flags = i == 0 ? 0x10101000u : i == count - 1 ? 0x80101000u : 0x00101000u;
            // The two ends take their own 16-pixel columns and the middle repeats one. For the
            // 128-wide bar that is s = 0, then 16 for the tiles between, then 112, the last column
            // of the image.
            const std::uint32_t s = i == 0 ? 0 : i == count - 1 ? last_s : middle_s;
            out.insert(out.end(), {flags, (16 * i) << 16, s << 21, 0});
        }
        // The scale words keep the initialiser's filling, since a bar sets no scale. Of the colour
        // word one byte is replaced: alpha 0xCC gives 0x5BCC5B5B.
        out.insert(out.end(), {0xE300010Fu, 0x04026642u, palette,
                               std::uint32_t(std::uint16_t(x)) << 16 | std::uint16_t(y), 0x5B5B5B5Bu, 0x5B5B5B5Bu,
                               0x5B005B5Bu | alpha << 16, 0});
    }

    // Reads the words from the first address up to, but not including, the second, so the current
    // head can be passed as the end.
    std::vector<std::uint32_t> list(std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t a = from; a < to; a += 4) out.push_back(guest_.word(a));
        return out;
    }

    DrawingGuest guest_;
    guest_context ctx_;
    static inline test_support::SyntheticArtwork* artwork_ = nullptr;
    static inline std::string digest_;
    static inline kesvara::PalDrawingProfile profile_{};
};

// One condition is broken in each case, with a guest and a context of its own. open() must then
// return false, and memory must be unchanged even after the session has been destroyed.
TEST_F(SkinPass, OpeningRefusalsLeaveMemoryUntouched) {
    struct Case {
        const char* name;
        std::function<void(DrawingGuest&, guest_context&, kesvara::PalOptionsSkinFunctions&)> change;
        // The number of bytes asked of open(). The last case leaves exactly 64 and asks for 65;
        // the same head with a request for 64 is accepted at the end of the test.
        std::uint32_t room = 64;
    };
    const Case cases[] = {
        {"no sprite initialiser", [](auto&, auto&, auto& f) { f.initialize_sprite = nullptr; }},
        {"no image routine", [](auto&, auto&, auto& f) { f.attach_texture = nullptr; }},
        {"no sprite routine", [](auto&, auto&, auto& f) { f.draw_sprite = nullptr; }},
        {"another screen", [](DrawingGuest& g, auto&, auto&) { g.set_word(0x8009E02Cu, 0x8013B41Cu); }},
        {"high resolution", [](DrawingGuest& g, auto&, auto&) { g.set_byte(0x8013B42Au, 1); }},
        {"screen size", [](DrawingGuest& g, auto&, auto&) { g.set_word(0x8013B42Cu, 0x02800220u); }},
        {"framebuffer", [](DrawingGuest& g, auto&, auto&) { g.set_word(0x8013B430u, 0x80700000u); }},
        {"sprite initialiser one byte off", [](DrawingGuest& g, auto&, auto&) { g.set_byte(0x80008A54u + 95, g.byte(0x80008A54u + 95) ^ 4); }},
        {"image routine one byte off", [](DrawingGuest& g, auto&, auto&) { g.set_byte(0x80007C2Cu, g.byte(0x80007C2Cu) ^ 4); }},
        {"sprite routine one byte off", [](DrawingGuest& g, auto&, auto&) { g.set_byte(0x80041B50u + 2219, g.byte(0x80041B50u + 2219) ^ 4); }},
        {"font one byte off", [](DrawingGuest& g, auto&, auto&) { g.set_byte(Session::font_texture + 8191, g.byte(Session::font_texture + 8191) ^ 1); }},
        {"stack one step below the floor", [](auto&, guest_context& c, auto&) { c.r29 = runtime::sign_extend(0x800A08D0u); }},
        {"stack not a multiple of 8", [](auto&, guest_context& c, auto&) { c.r29 = runtime::sign_extend(0x800A3004u); }},
        {"odd base off", [](auto&, guest_context& c, auto&) { c.f_odd = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(&c.f0) + 2); }},
        {"unknown buffer", [](DrawingGuest& g, auto&, auto&) { g.set_word(0x800A4AA4u, 0x800E0388u); }},
        {"room one byte short", [](DrawingGuest& g, auto&, auto&) { g.head(DrawingGuest::buffer + 0x10008u - 64); }, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawingGuest guest;
        // These calls must use the same addresses, sizes and last arguments as the fixture's
        // constructor. The installed profile was filled there, and their results are not stored
        // here.
        guest.prove(0x80008A54u, 96, 21);
        guest.prove(0x80007C2Cu, 100, 22);
        guest.prove(0x80041B50u, 2220, 23);
        guest.put(Session::font_texture, font());
        guest_context ctx;
        test_support::hooked_context(ctx, session_caller_sp);
        kesvara::PalOptionsSkinFunctions f = session_functions;
        c.change(guest, ctx, f);
        // Taken after the change, so the case's own edit does not count as a difference.
        const std::vector<std::uint8_t> before = guest.snapshot();
        {
            // The inner block ends the session before memory is compared, so its destructor is
            // covered too.
            Session session(guest.ram(), ctx, f);
            EXPECT_FALSE(session.open(c.room));
        }
        EXPECT_TRUE(guest.snapshot() == before);
    }
    // The edges that pass.
    ctx_.r29 = runtime::sign_extend(0x800A08D8u);
    // Exactly the 64 bytes asked for are left before the limit. The stack pointer set above is
    // likewise the lowest accepted one, 8 bytes above the value refused in the table.
    guest_.head(DrawingGuest::buffer + 0x10008u - 64);
    Session session(guest_.ram(), ctx_, session_functions);
    EXPECT_TRUE(session.open(64));
}

// Follows one session from open() through start() and the drawing calls to its destructor,
// checking the embedded blocks, then the commands, and last that nothing else in the guest or the
// context has changed.
TEST_F(SkinPass, EmbedsTheBlocksDrawsThroughTheRoutinesAndGivesTheStackBack) {
    const kesvara::options_skin::Cache& cache = kesvara::options_skin::cache();
    // Entries 9 and 12 are "Back" and "Player" in the cache's label order. Two rows are needed to
    // show that they lie one behind the other.
    const kesvara::PalOptionsRowBitmap* rows[] = {&cache.row_bitmaps[9].second, &cache.row_bitmaps[12].second};
    std::array<std::uint8_t, 128> icon;
    // A pattern that wraps past 255: byte 85 is 255 and byte 86 is 2.
    for (std::size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<std::uint8_t>(i * 3);
    const std::array<std::uint8_t, 128> icons[] = {icon};
    guest_context caller;
    test_support::hooked_context(caller, session_caller_sp);
    // A copy of the context from before the session, compared byte for byte once the session has
    // gone.
    const guest_context kept = caller;
    const std::uint32_t head = guest_.head();
    std::vector<std::uint8_t> expected = guest_.snapshot();
    std::uint32_t end = 0;
    std::vector<std::uint32_t> commands;
    {
        Session session(guest_.ram(), caller, session_functions);
        // Asks for the embedded blocks and 4,096 bytes of commands together. For two rows and one
        // icon the blocks take 8 + 3,104 + 2,048 + 32 + 128 = 5,320 bytes, the first 8 being the
        // branch command.
        ASSERT_TRUE(session.open(Session::embedded_bytes(2, 1) + 4096));
        // Must follow a successful open() and come before the drawing calls, as it lays down the
        // blocks whose addresses those calls use.
        session.start(rows, icons);
        const Session::Blocks& b = session.blocks();
        // Listed in memory order, because the loop below derives each expected address from the
        // sizes of the blocks before it.
        const std::pair<std::uint32_t, std::span<const std::uint8_t>> laid[] = {
            {b.pc_settings, cache.pc_settings}, {b.bar, cache.bar}, {b.overlay, cache.overlay},
            {b.label_palette, cache.label_palette}, {b.selected_label_palette, cache.selected_label_palette},
            {b.bar_palette, cache.bar_palette}, {b.marker, cache.marker}, {b.marker_palette, cache.marker_palette},
            {b.selected_marker_palette, cache.selected_marker_palette}, {b.row(0), rows[0]->pixels},
            {b.row(1), rows[1]->pixels}, {b.icon(0), icon}};
        std::uint32_t at = head + 8;
        for (const auto& [address, bytes] : laid) {
            EXPECT_EQ(address, at);
            EXPECT_EQ(guest_.bytes(address, static_cast<std::uint32_t>(bytes.size())),
                      std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            at += static_cast<std::uint32_t>(bytes.size());
            // The icon palette lies between the last row and the first icon. It is not in the
            // table, so its 32 bytes are stepped over here and compared separately.
            if (address == b.row(1)) at += 32;  // the icon palette
        }
        std::vector<std::uint8_t> palette;
        // The guest reads a colour with its high byte first, so the two halves are written in that
        // order whatever the host does.
        for (const std::uint16_t colour : kesvara::options_skin::icon_palette)
            palette.insert(palette.end(), {std::uint8_t(colour >> 8), std::uint8_t(colour)});
        EXPECT_EQ(guest_.bytes(b.icon_palette, 32), palette);
        const std::uint32_t target = (at + 7) & ~7u;
        EXPECT_EQ(guest_.word(head), 0xDE010000u);
        EXPECT_EQ(guest_.word(head + 4), target);
        EXPECT_EQ(guest_.head(), target);
        EXPECT_EQ(target - head, Session::embedded_bytes(2, 1));

        const std::uint32_t sp = session_caller_sp;
        session.sprite(b.pc_settings, 128, 16, 0x01000000u, b.label_palette, 20, 30, 128, 0, 0, 1.0f, false);
        sprite_commands(commands, sp, b.pc_settings, 128, 16, 0x01000000u, b.label_palette, 20, 30, 128, 0, 0, 1.0f, false);
        session.text("Ab c", 10.4f, 50, 0.5f, false);
        // Repeats the pass's own arithmetic: at scale 0.5 the blank adds 3 pixels and draws
        // nothing. The 'A' starts at 10.4 and lands on column 10.
        float x = 10.4f;
        for (const char ch : std::string("Ab c")) {
            if (ch == ' ') {
                x += 3.0f;
                continue;
            }
            const auto g = static_cast<std::uint32_t>(kesvara::options_skin::glyph_number(ch));
            sprite_commands(commands, sp, Session::font_texture + (g / 16) * 2048, 128, 32, 0x03000000u,
                            b.label_palette, static_cast<int>(x + 0.5f), 50, 16, (g % 8) * 16, ((g / 8) % 2) * 16, 0.5f,
                            true);
            x += static_cast<float>(cache.glyph_widths[g]) * 0.5f;
        }
        // The three bars cover the combinations in use: overlay with marker gives three groups of
        // commands, neither gives the bar alone at alpha 0xFF, and marker without overlay gives
        // two. The marker lands at 40 - 8 = 32.
        session.bar(40, 60, true, 14, true);
        bar_commands(commands, sp, b.bar, 128, 14, 16, 112, b.bar_palette, 40, 60, 0xCC);
        bar_commands(commands, sp, b.overlay, 96, 14, 0, 32, b.bar_palette, 40, 60, 0x80);
        sprite_commands(commands, sp, b.marker, 16, 16, 0x01030000u, b.selected_marker_palette, 32, 60, 16, 0, 0, 1.0f, false);
        session.bar(40, 80, false, 19, false);
        bar_commands(commands, sp, b.bar, 128, 19, 16, 112, b.bar_palette, 40, 80, 0xFF);
        session.bar(40, 100, false, 14, true);
        bar_commands(commands, sp, b.bar, 128, 14, 16, 112, b.bar_palette, 40, 100, 0xCC);
        sprite_commands(commands, sp, b.marker, 16, 16, 0x01030000u, b.marker_palette, 32, 100, 16, 0, 0, 1.0f, false);
        // Compares everything between the branch target and the head, so an extra or missing
        // command fails as well as a wrong one.
        EXPECT_EQ(list(target, guest_.head()), commands);
        end = guest_.head();
    }
    EXPECT_EQ(std::memcmp(&caller, &kept, sizeof kept), 0);
    EXPECT_EQ(guest_.word(texture_word), texture_before);
    // Only the display list from the old head on and the head changed.
    std::vector<std::uint8_t> after = guest_.snapshot();
    // Copies the session's own display list range into the earlier snapshot, so the final
    // comparison covers everything outside it. Guest addresses become snapshot offsets by
    // subtracting 0x80000000.
    std::memcpy(expected.data() + (head - 0x80000000u), after.data() + (head - 0x80000000u), end - head);
    std::memcpy(expected.data() + (0x8009E0C8u - 0x80000000u), &end, 4);
    EXPECT_TRUE(after == expected);
}

// Half a pixel is added before the fraction is cut off: 10.4 becomes 10.9 and lands on 10, while
// 10.5 becomes 11.
TEST_F(SkinPass, TextColumnsRoundHalfUp) {
    Session session(guest_.ram(), ctx_, session_functions);
    ASSERT_TRUE(session.open(4096));
    session.start({}, {});
    const std::uint32_t from = guest_.head();
    session.text("A", 10.4f, 5, 1.0f, true);
    session.text("A", 10.5f, 5, 1.0f, true);
    const std::vector<std::uint32_t> words = list(from, guest_.head());
    ASSERT_EQ(words.size(), 2u * 18);
    // Word 13 holds the position: 2 + 4 + 4 words come before the last group, and x is in the
    // upper half of its fourth word. The second glyph's words start at 18.
    EXPECT_EQ(words[13] >> 16, 10u);
    EXPECT_EQ(words[18 + 13] >> 16, 11u);
}

// The session is a local of the try block, so its destructor runs before the handler. The stack
// bytes and the texture word must already be restored by then.
TEST_F(SkinPass, AThrowingRoutineGivesTheStackBack) {
    const std::vector<std::uint8_t> below = guest_.bytes(session_caller_sp - 0x600, 0x600);
    const kesvara::PalOptionsSkinFunctions throwing{fake_initialize, fake_attach, throwing_draw, nullptr};
    bool thrown = false;
    try {
        Session session(guest_.ram(), ctx_, throwing);
        ASSERT_TRUE(session.open(4096));
        session.start({}, {});
        session.sprite(session.blocks().marker, 16, 16, 0x01030000u, session.blocks().marker_palette, 0, 0, 16, 0, 0,
                       1.0f, false);
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(guest_.bytes(session_caller_sp - 0x600, 0x600), below);
    EXPECT_EQ(guest_.word(texture_word), texture_before);
}

// The check runs in a child process, so the exit does not end the test program. If open() refused,
// the statement would finish without exiting, and that fails the test too.
TEST_F(SkinPass, AnOverrunOfTheDisplayListStopsTheProgram) {
    const kesvara::PalOptionsSkinFunctions overrunning{fake_initialize, fake_attach, overrunning_draw, nullptr};
    EXPECT_EXIT(
        {
            Session session(guest_.ram(), ctx_, overrunning);
            if (session.open(4096)) {
                session.start({}, {});
                session.sprite(session.blocks().marker, 16, 16, 0x01030000u, session.blocks().marker_palette, 0, 0,
                               16, 0, 0, 1.0f, false);
            }
        },
        ::testing::ExitedWithCode(1), "\\[Runtime\\] The game's display list overran its buffer");
}

}  // namespace
