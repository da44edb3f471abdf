/*
 * Checks three calls on a synthetic main-select screen: proving from guest memory that the screen
 * is up, lifting its texture rectangles in the display list, and drawing the menu ball between
 * extended commands. Each case builds a fresh guest, registers its profiles, changes a few bytes
 * and makes the call. Accepted calls are judged by the command words left in the list. Refused
 * calls are judged by a SHA-256 of guest memory taken before and after, which must match because a
 * refusal may not write anything.
 */
#include "kesvara/pal_main_select.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "drawing_test_helpers.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "support/display_list_writer.hpp"
#include "support/drawing_guest.hpp"
#include "support/fake_drawing_routines.hpp"
#include "support/synthetic_main_select.hpp"

namespace {

using test_support::DrawingGuest;
namespace dl = test_support::dl;

// First command slot that list() fills. Positions in the expectations count from here: after one
// 8-byte image command, a rectangle begins at start + 8.
constexpr std::uint32_t start = DrawingGuest::buffer + 8;
// Record 7 of a pool with 60-byte records: 0x8013C47C + 420 = 0x8013C620. The refusal cases step
// off this grid and past the pool's end.
constexpr std::uint32_t ball_record = 0x8013C47Cu + 60 * 7;

// The one place the tests take their guest memory from.
using drawing_test::make_guest;

// The main-select screen in synthetic guest memory: the screen words, an
// object list with the screen's object, the proven ranges and a ball record.
struct MainSelect {
    std::unique_ptr<DrawingGuest> guest = make_guest();
    // Both profiles are registered by address, so a MainSelect has to stay where it was built for
    // as long as they are in use.
    kesvara::PalMainSelectProfile profile{};
    kesvara::PalDrawingProfile drawing{};

    MainSelect() {
        DrawingGuest& g = *guest;
        test_support::put_main_select(g, profile, drawing);
        // Byte 4 must be 1 for the ball to be drawn, and the words at 20 and 48 must form a known
        // image and tiles pair. These values are the first pair of the drawing test, so a refusal
        // case needs to spoil just one thing.
        g.set_byte(ball_record + 4, 1);
        g.set_word(ball_record + 20, 0x803D9AB8u);
        g.set_word(ball_record + 48, 0x803D6EE0u);
        kesvara::profile_detail::use_pal_main_select_profile(&profile);
        kesvara::profile_detail::use_pal_drawing_profile(&drawing);
    }
    ~MainSelect() {
        // The registration is global, so it is cleared here; otherwise the next test would reach
        // profiles that no longer exist.
        kesvara::profile_detail::use_pal_main_select_profile(nullptr);
        kesvara::profile_detail::use_pal_drawing_profile(nullptr);
    }
    bool active(bool transition) { return kesvara::pal_main_select_active(guest->ram(), transition); }
    // Inverting the lowest bit makes the byte differ whatever it held, which is enough to break a
    // digest over its range.
    void flip(std::uint32_t address) { guest->set_byte(address, guest->byte(address) ^ 1); }

    // Writes commands from the list's start and sets the write position after them.
    void list(const std::vector<dl::Command>& commands) {
        std::uint32_t at = start;
        for (const dl::Command& c : commands) {
            guest->set_word(at, c.w0);
            guest->set_word(at + 4, c.w1);
            at += 8;
        }
        // The scan ends at the write position, so moving it is what makes the commands part of the
        // list. Four commands leave it at start + 32, and an empty list leaves it at start.
        guest->head(at);
    }
    std::vector<std::uint32_t> words(std::uint32_t from, std::uint32_t count) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < count; ++i) out.push_back(guest->word(from + 4 * i));
        return out;
    }
};

TEST(PalMainSelect, ProvesTheScreenFromGuestMemory) {
    using Change = std::function<void(MainSelect&)>;
    // Rewrites two words of object 9 so that the screen is accepted only when the caller allows
    // the transition form. Later cases apply this first and then replace the argument at 0x10.
    const auto transition_only = [](MainSelect& m) {
        m.guest->set_word(test_support::options_object(9) + 0x0C, 0x8000C96Cu);
        m.guest->set_word(test_support::options_object(9) + 0x10, 0x803C29FCu);  // bit 7 set
    };
    struct Case {
        std::string name;
        Change change;
        // Expected answers of active(false) and active(true). Allowing the transition form only
        // widens what is accepted, so no row has proper true and transition false.
        bool proper, transition;
    };
    // The two argument rows lie 0x80 on either side of 0x803C29FC: 0x803C297C is the same word
    // with bit 7 clear and passes, 0x803C2A7C does not. The two link rows spoil only object 1's
    // link, so a matching object is not enough when the chain is broken, and a loop has to end in
    // a refusal instead of an endless walk.
    const std::vector<Case> cases{
        {"the screen", [](MainSelect&) {}, true, true},
        {"state 7", [](MainSelect& m) { m.guest->set_byte(0x8012DE74u, 7); }, true, true},
        {"state 8", [](MainSelect& m) { m.guest->set_byte(0x8012DE74u, 8); }, false, false},
        {"state 14", [](MainSelect& m) { m.guest->set_byte(0x8012DE74u, 14); }, false, false},
        {"transition form", transition_only, false, true},
        {"transition form, argument 0x803C297C",
         [&](MainSelect& m) { transition_only(m); m.guest->set_word(test_support::options_object(9) + 0x10, 0x803C297Cu); },
         false, true},
        {"transition form, another argument",
         [&](MainSelect& m) { transition_only(m); m.guest->set_word(test_support::options_object(9) + 0x10, 0x803C2A7Cu); },
         false, false},
        {"head 0", [](MainSelect& m) { m.guest->set_word(0x80077390u, 0); }, false, false},
        {"bad link after a match",
         [](MainSelect& m) { m.guest->set_word(test_support::options_object(1), test_support::options_object(2) + 8); },
         false, false},
        {"link back to a visited record",
         [](MainSelect& m) { m.guest->set_word(test_support::options_object(1), test_support::options_object(9)); },
         false, false},
        {"another screen record", [](MainSelect& m) { m.guest->set_word(0x8009E02Cu, 0x8013B410u); }, false, false},
        {"screen size", [](MainSelect& m) { m.guest->set_word(0x8013B42Cu, 0x028001E0u); }, false, false},
        {"high resolution", [](MainSelect& m) { m.guest->set_byte(0x8013B42Au, 1); }, false, false},
        {"menu word", [](MainSelect& m) { m.guest->set_word(0x80143D6Cu, 0x803D75D8u); }, false, false},
        {"range A", [](MainSelect& m) { m.flip(0x803C2C74u + 119); }, false, false},
        {"range B", [](MainSelect& m) { m.flip(0x803C29FCu); }, false, false},
        {"range C", [](MainSelect& m) { m.flip(0x803D75D4u + 20); }, false, false},
        {"no profile", [](MainSelect&) { kesvara::profile_detail::use_pal_main_select_profile(nullptr); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainSelect m;
        c.change(m);
        // Taken after the change, so the digest comparison below sees only what the calls
        // themselves write.
        const auto before = base::sha256(m.guest->ram());
        EXPECT_EQ(m.active(false), c.proper);
        EXPECT_EQ(m.active(true), c.transition);
        // The lift answers with the transition form accepted and changes nothing here.
        m.list({});
        // An empty list has nothing to lift and still gives true on a proven screen: the result
        // says that the screen and the list were accepted, not that a rectangle moved.
        EXPECT_EQ(kesvara::lift_pal_main_select(m.guest->ram(), true), c.transition);
        // The write position is itself a word of the hashed memory, so it has to stand at buffer +
        // 8 as it did when the first digest was taken, or the two would differ for that reason
        // alone.
        m.guest->head(DrawingGuest::buffer + 8);
        EXPECT_EQ(base::sha256(m.guest->ram()), before);
    }
}

// A texture rectangle of the display-list form with corners in 10.2 units.
std::array<dl::Command, 3> rect(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry,
                                std::uint32_t tile = 1) {
    // Gives three commands, six words: the corners, then 0xE1000000 with s and t, then 0xF1000000
    // with the steps. The default tile is 1, which shows up again in the second word of the
    // extended form.
    return dl::rdp::texRectList({ulx, uly, lrx, lry, tile, 0x40, -0x20, 0x400, 0x400});
}
std::vector<dl::Command> image_then(std::uint32_t image, std::array<dl::Command, 3> r) {
    // The lift picks rectangles by the image set before them, so each list opens with one. The
    // image is given as a physical address and gets the 0x80000000 bit here.
    return {dl::rdp::setTextureImage(2, 1, 64, 0x80000000u | image), r[0], r[1], r[2]};
}
// Packs two signed 16-bit coordinates. Going through uint16_t first keeps a negative y out of the
// x half: corner(80, -8) is 0x0050FFF8.
std::uint32_t corner(int x, int y) {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) << 16 | static_cast<std::uint16_t>(y);
}

// Coordinates are quarter pixels, so a lift of 64 units is 16 lines and one of 48 is 12. A
// rectangle that is only lifted by 64 keeps its plain form, with 64 taken from both corner words
// because y sits in their low bits. The sideways shift depends on the row: 30 units right in row
// 0, 16 left in row 2, 57 right in the last row. Those shifted rectangles, and the ones lifted by
// 48, are expected in the extended 0x64000002 form with signed corners.
TEST(PalMainSelect, LiftsTheScreensRectangles) {
    struct Case {
        std::string name;
        bool wide;
        std::vector<dl::Command> list;
        std::uint32_t at;                    // the rectangle's first word
        std::vector<std::uint32_t> expected;  // its six words afterwards
    };
    const auto r = rect(400, 400, 600, 480);  // top line 100: row 2
    // Both forms must carry these two words over unchanged, but in different places: fourth and
    // sixth in the plain form, fifth and sixth in the extended one.
    const std::uint32_t st = r[1].w1, slopes = r[2].w1;
    // The top edge at 40 units is less than the 48-unit lift, so it ends at -8. The plain form's
    // unsigned corners cannot hold that, the signed ones can.
    const auto small = rect(80, 40, 200, 100, 2);  // upper-left y 40 units
    const std::vector<Case> cases{
        {"4:3, 0x239640 at y 40 units", false, image_then(0x239640, small), start + 8,
         {0x64000002u, 2 | 0x4004000u, corner(80, 40 - 48), corner(200, 100 - 48), small[1].w1, small[2].w1}},
        {"16:9, top line 100 of 0x234980", true, image_then(0x234980, r), start + 8,
         {0x64000002u, 1, corner(400 - 16, 400 - 64), corner(600 - 16, 480 - 64), st, slopes}},
        {"16:9, row 0 shifts to the right", true, image_then(0x234980, rect(40, 80, 100, 120)), start + 8,
         {0x64000002u, 1, corner(40 + 30, 80 - 64), corner(100 + 30, 120 - 64), rect(40, 80, 100, 120)[1].w1,
          rect(40, 80, 100, 120)[2].w1}},
        {"16:9, last row", true, image_then(0x25F700, rect(0, 900, 8, 940)), start + 8,
         {0x64000002u, 1, corner(57, 900 - 64), corner(8 + 57, 940 - 64), rect(0, 900, 8, 940)[1].w1,
          rect(0, 900, 8, 940)[2].w1}},
        {"4:3, top line 100 of 0x234980", false, image_then(0x234980, r), start + 8,
         {r[0].w0 - 64, r[0].w1 - 64, 0xE1000000u, st, 0xF1000000u, slopes}},
        {"16:9, 0x23EF00 is only lifted", true, image_then(0x23EF00, r), start + 8,
         {r[0].w0 - 64, r[0].w1 - 64, 0xE1000000u, st, 0xF1000000u, slopes}},
        {"16:9, 0x23CB00 lifted 12 lines, no shift", true, image_then(0x23CB00, r), start + 8,
         {0x64000002u, 1, corner(400, 400 - 48), corner(600, 480 - 48), st, slopes}},
        {"another image", true, image_then(0x234990, r), start + 8,
         {r[0].w0, r[0].w1, 0xE1000000u, st, 0xF1000000u, slopes}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainSelect m;
        m.list(c.list);
        ASSERT_TRUE(kesvara::lift_pal_main_select(m.guest->ram(), c.wide));
        // Plain and extended forms are both six words long, so a rectangle is replaced in place
        // and the commands after it do not move.
        EXPECT_EQ(m.words(c.at, 6), c.expected);
    }

    // An alignment whose second word is 0 keeps the rectangles after it; one
    // with origins set does not.
    for (const std::uint32_t origins : {0u, 0x00800800u}) {
        MainSelect m;
        // The alignment takes two commands, 16 bytes. The image command follows at start + 16 and
        // the rectangle at start + 24, the word checked below.
        std::vector<dl::Command> list{{0x64000006u, origins}, {0, 0}};
        for (const dl::Command& c : image_then(0x234980, r)) list.push_back(c);
        m.list(list);
        ASSERT_TRUE(kesvara::lift_pal_main_select(m.guest->ram(), false));
        EXPECT_EQ(m.guest->word(start + 24), origins == 0 ? r[0].w0 : r[0].w0 - 64) << origins;
    }
}

// The lift is all or nothing. In the two cut cases at the end a complete, liftable rectangle
// stands before the broken command, so writing while still scanning would show in the digest; the
// whole list has to be read before the first change.
TEST(PalMainSelect, LeavesAListItCannotScanUntouched) {
    const auto r = rect(400, 400, 600, 480);
    const std::vector<std::pair<std::string, std::vector<dl::Command>>> cases{
        {"rectangle cut by the write position", {image_then(0x234980, r)[0], image_then(0x234980, r)[1], r[1]}},
        {"rectangle without its s and t", {image_then(0x234980, r)[0], r[0], {0xE1000001u, 0}, r[2]}},
        {"rectangle without its steps", {image_then(0x234980, r)[0], r[0], r[1], {0xF2000000u, 0}}},
        {"alignment cut", {image_then(0x234980, r)[0], r[0], r[1], r[2], {0x64000006u, 0}}},
        {"scissor cut", {image_then(0x234980, r)[0], r[0], r[1], r[2], {0x64000005u, 0}}},
    };
    for (const auto& [name, list] : cases) {
        SCOPED_TRACE(name);
        MainSelect m;
        m.list(list);
        const auto before = base::sha256(m.guest->ram());
        EXPECT_FALSE(kesvara::lift_pal_main_select(m.guest->ram(), true));
        EXPECT_EQ(base::sha256(m.guest->ram()), before);
    }
    MainSelect m;
    m.list(image_then(0x234980, r));
    // The list itself is fine here. Only the last byte of an 8192-byte range differs, which shows
    // that the lift also depends on that range and checks it to its end.
    m.flip(0x803D7D00u + 8191);  // digest D
    const auto before = base::sha256(m.guest->ram());
    EXPECT_FALSE(kesvara::lift_pal_main_select(m.guest->ram(), true));
    EXPECT_EQ(base::sha256(m.guest->ram()), before);
}

// The game's sprite routine as the ball test has it: one command of its own.
void ball_sprite(std::uint8_t* rdram, guest_context* ctx) {
    // The command carries the low half of r4, so its place in the list shows when the routine ran
    // and its second word shows which record it was given.
    test_support::append_command(rdram, 0xE4000000u, static_cast<std::uint32_t>(ctx->r4));
}

TEST(PalMainSelect, DrawsTheBallInsideTheExtendedCommands) {
    // The accepted pairs of image word (record offset 20) and tiles word (offset 48): three single
    // ones, two images with four tiles words each, and sixteen images 12 bytes apart sharing one,
    // 27 in all.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs{
        {0x803D9AB8u, 0x803D6EE0u}, {0x803D9770u, 0x803D7030u}, {0x803D9890u, 0x803D742Cu}};
    for (const std::uint32_t t : {0x803D74E0u, 0x803D74ECu, 0x803D7528u, 0x803D7534u}) pairs.emplace_back(0x803D9C68u, t);
    for (const std::uint32_t t : {0x803D7504u, 0x803D7510u, 0x803D751Cu, 0x803D754Cu}) pairs.emplace_back(0x803D9C74u, t);
    for (std::uint32_t k = 0; k < 16; ++k) pairs.emplace_back(0x803D9BA8u + 12 * k, 0x803D7564u);
    for (const auto& [image, tiles] : pairs) {
        SCOPED_TRACE(image);
        SCOPED_TRACE(tiles);
        MainSelect m;
        m.guest->set_word(ball_record + 20, image);
        m.guest->set_word(ball_record + 48, tiles);
        guest_context ctx;
        test_support::hooked_context(ctx, 0x800A3000u);
        // Guest registers are 64 bits wide and hold addresses sign-extended. The same address with
        // a zero upper half is refused in the next test.
        ctx.r4 = runtime::sign_extend(ball_record);
        const std::uint32_t head = m.guest->head();
        ASSERT_TRUE(kesvara::draw_pal_main_ball(m.guest->ram(), ctx, true, ball_sprite));
        // Twelve words open the drawing, two come from ball_sprite and six close it, 80 bytes
        // together. The 0x64000006 alignment has a zero second word before the sprite and
        // 0x00800800 after it, so the changed origins apply to the ball alone.
        EXPECT_EQ(m.words(head, 20),
                  (std::vector<std::uint32_t>{0xE0525464u, 0x10000064u, 0x64000017u, 0, 0x64000005u, 0x01000000u, 0,
                                              0x000003C0u, 0x64000006u, 0, 0, 0, 0xE4000000u, ball_record, 0x64000006u,
                                              0x00800800u, 0, 0, 0x64000018u, 0}));
        EXPECT_EQ(m.guest->head(), head + 80);
    }
}

TEST(PalMainSelect, DrawsNoBallItCannotProve) {
    using Change = std::function<void(MainSelect&, guest_context&, bool&)>;
    // Each change breaks one condition of a call that would otherwise draw. The pair that is no
    // ball joins the first pair's image with the second pair's tiles: both words are known, but
    // not together.
    const std::vector<std::pair<std::string, Change>> cases{
        {"4:3", [](auto&, auto&, bool& wide) { wide = false; }},
        {"a pair that is no ball", [](MainSelect& m, auto&, auto&) { m.guest->set_word(ball_record + 48, 0x803D7030u); }},
        {"k = 16", [](MainSelect& m, auto&, auto&) {
             // One step past the sixteen images, 0x803D9BA8 + 192 is 0x803D9C68, which is a ball
             // image in its own right but goes with other tiles. The index limit therefore has to
             // hold for this tiles word.
             m.guest->set_word(ball_record + 20, 0x803D9BA8u + 12 * 16);
             m.guest->set_word(ball_record + 48, 0x803D7564u);
         }},
        {"byte 4", [](MainSelect& m, auto&, auto&) { m.guest->set_byte(ball_record + 4, 2); }},
        {"off a record", [](auto&, guest_context& c, auto&) { c.r4 = runtime::sign_extend(ball_record + 4); }},
        {"past the pool", [](auto&, guest_context& c, auto&) { c.r4 = runtime::sign_extend(0x8013C47Cu + 60 * 273); }},
        {"not sign-extended", [](auto&, guest_context& c, auto&) { c.r4 = ball_record; }},
        {"range E", [](MainSelect& m, auto&, auto&) { m.flip(0x803D6EE0u + 1695); }},
        {"range D", [](MainSelect& m, auto&, auto&) { m.flip(0x803D7D00u); }},
        {"the sprite routine's code", [](MainSelect& m, auto&, auto&) { m.flip(0x80041B50u + 100); }},
        {"room 0x2FF8", [](MainSelect& m, auto&, auto&) { m.guest->head(DrawingGuest::buffer + 0x10008u - 0x2FF8); }},
        {"not the screen", [](MainSelect& m, auto&, auto&) { m.guest->set_word(0x80077390u, 0); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        MainSelect m;
        guest_context ctx;
        test_support::hooked_context(ctx, 0x800A3000u);
        ctx.r4 = runtime::sign_extend(ball_record);
        bool wide = true;
        change(m, ctx, wide);
        const auto before = base::sha256(m.guest->ram());
        // ball_sprite would append a command, so an equal digest also shows that the routine was
        // not reached.
        EXPECT_FALSE(kesvara::draw_pal_main_ball(m.guest->ram(), ctx, wide, ball_sprite));
        EXPECT_EQ(base::sha256(m.guest->ram()), before);
    }
    MainSelect m;
    guest_context ctx;
    test_support::hooked_context(ctx, 0x800A3000u);
    ctx.r4 = runtime::sign_extend(ball_record);
    EXPECT_FALSE(kesvara::draw_pal_main_ball(m.guest->ram(), ctx, true, nullptr));
    // Room is counted from the write position to buffer + 0x10008. Exactly 0x3000 bytes are
    // enough; the case above with 8 fewer is refused.
    m.guest->head(DrawingGuest::buffer + 0x10008u - 0x3000);
    EXPECT_TRUE(kesvara::draw_pal_main_ball(m.guest->ram(), ctx, true, ball_sprite));
}

// A sprite routine that leaves the write position where the closing commands cannot go.
void moving_sprite(std::uint8_t* rdram, guest_context*) {
    // Leaves 16 bytes before the end of the buffer, while the closing commands need 24.
    kesvara::set_span_word(test_support::fake_ram(rdram), 0x8009E0C8u, DrawingGuest::buffer + 0x10008u - 16);
}
void rewinding_sprite(std::uint8_t* rdram, guest_context*) {
    // Goes back to the first command slot, in front of the opening commands already written, so
    // closing there would overwrite them.
    kesvara::set_span_word(test_support::fake_ram(rdram), 0x8009E0C8u, start);
}

// Other refusals return false with memory untouched. Here the opening commands are written and the
// routine has run, so the call ends the process with code 1. EXPECT_EXIT runs it in a child
// process, which lets the loop go on to the second routine.
TEST(PalMainSelect, ABallRoutineThatMovesTheWritePositionAwayEndsTheProgram) {
    for (guest_function* routine : {moving_sprite, rewinding_sprite}) {
        MainSelect m;
        guest_context ctx;
        test_support::hooked_context(ctx, 0x800A3000u);
        ctx.r4 = runtime::sign_extend(ball_record);
        EXPECT_EXIT(kesvara::draw_pal_main_ball(m.guest->ram(), ctx, true, routine), ::testing::ExitedWithCode(1),
                    "\\[Runtime\\] The original game could not safely draw the main-menu ball.");
    }
}

}  // namespace
