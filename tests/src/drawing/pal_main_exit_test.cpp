/*
 * Checks what draw_pal_main_exit draws for the exit row and for its dialog, and that it draws all
 * of it or nothing. ExitScreen prepares guest memory, a caller context, three button requests and
 * two profiles that stay installed globally while it lives; a test alters these and then calls
 * draw. The recording sprite and text routines add a line per call to the shared list seen, from
 * which the tests read positions, sizes and order. The panel consists of raw display-list
 * commands, so it is read back from guest memory at the old head.
 */
#include "kesvara/pal_main_exit.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "drawing_test_helpers.hpp"
#include "support/recording_drawing_routines.hpp"
#include "support/synthetic_main_select.hpp"

namespace {

// The translated sprite initialisation and image routines of the fakes.
guest_function* const initialize_sprite = test_support::translated<test_support::DrawingRoutines::initialize_sprite>;
guest_function* const attach_texture = test_support::translated<test_support::DrawingRoutines::attach_texture>;

using kesvara::MainExitView;
using kesvara::PromptGlyphRequest;
using test_support::DrawingGuest;
using test_support::format;
using test_support::seen;

constexpr std::uint32_t exit_caller_sp = 0x800A3000u;

// The first two routines are translated ones, the last two leave lines in seen. The text recorder
// also puts the text commands into the display list, where the dialog test reads them.
const kesvara::PalPromptSpriteFunctions exit_functions{initialize_sprite, attach_texture,
                                                       test_support::recording_sprite, test_support::recording_text};

// The one place the tests take their guest memory from.
using drawing_test::make_guest;

// The main-select screen with everything the exit prompt proves.
struct ExitScreen {
    std::unique_ptr<DrawingGuest> guest = make_guest();
    kesvara::PalMainSelectProfile profile{};
    kesvara::PalDrawingProfile drawing{};
    guest_context ctx{};
    kesvara::PalPromptSpriteFunctions routines = exit_functions;
    // The first request is the exit button. The row shows no other icon, yet a bad second or third
    // request makes the row fail too.
    std::array<PromptGlyphRequest, 3> requests{{{4, "Y", 0}, {4, "Z", 0}, {4, "X", 0}}};

    // The profiles are installed by address once they are filled, so this object must stay in
    // place until its destructor runs.
    ExitScreen() {
        DrawingGuest& g = *guest;
        test_support::put_main_select(g, profile, drawing);
        test_support::prove_exit_prompt_routines(g, drawing);
        kesvara::profile_detail::use_pal_main_select_profile(&profile);
        kesvara::profile_detail::use_pal_drawing_profile(&drawing);
        test_support::hooked_context(ctx, exit_caller_sp);
        seen.clear();
    }
    // Withdraws the pointers before the profiles are destroyed. Two screens must not overlap,
    // since the first to go would also uninstall the profiles of the other.
    ~ExitScreen() {
        kesvara::profile_detail::use_pal_main_select_profile(nullptr);
        kesvara::profile_detail::use_pal_drawing_profile(nullptr);
    }
    bool draw(MainExitView view) { return kesvara::draw_pal_main_exit(guest->ram(), ctx, view, requests, routines); }
};

// The line the recording sprite routine writes for an icon of the artwork.
std::string icon_at(int x, int y, int size) {
    // The tile is 16 pixels wide, so size 14 scales by 0.875 (3f600000) and size 12 by 0.75
    // (3f400000). Printing the bits makes the comparison exact.
    const std::uint32_t scale = std::bit_cast<std::uint32_t>(static_cast<float>(size) / 16.0f);
    return format("at %d,%d tile 16 s 0 t 0 scale %08x %08x", x, y, scale, scale);
}
bool ends_with(const std::string& line, const std::string& tail) {
    // The length test has to come first: with a shorter line the unsigned subtraction would wrap
    // and compare would throw.
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(PalMainExit, DrawsTheRowWithTheExitButton) {
    // Four families and ports 0 to 3 are covered, and the expected position and size stay the same
    // for all of them.
    for (const PromptGlyphRequest& exit : {PromptGlyphRequest{4, "Y", 0}, PromptGlyphRequest{2, "Triangle", 3},
                                           PromptGlyphRequest{3, "X", 1}, PromptGlyphRequest{1, "Y", 2}}) {
        SCOPED_TRACE(std::string(exit.name));
        ExitScreen s;
        s.requests[0] = exit;
        ASSERT_TRUE(s.draw({true, false, 0}));
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_TRUE(ends_with(seen[0], icon_at(228, 213, 14))) << seen[0];
        // The label is drawn twice, the second time one pixel further right. The icon spans x 228
        // to 242, which leaves 4 pixels before the label.
        EXPECT_EQ(seen[1], "line 246,213 size 12 Exit Game");
        EXPECT_EQ(seen[2], "line 247,213 size 12 Exit Game");
    }
}

TEST(PalMainExit, DrawsTheDialogOnItsPanel) {
    // A fill rectangle of whole pixels in 10.2 fixed point.
    const auto fill = [](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
        // Shifting by 14 is a multiplication by 4 for the fraction bits plus a move to bit 12. The
        // outer panel, fill(38, 84, 282, 168), gives 0xF64682A0 and 0x00098150; the lower right
        // corner goes in the first word.
        return std::vector<std::uint32_t>{0xF6000000u | x1 << 14 | y1 << 2, x0 << 14 | y0 << 2};
    };
    for (const std::uint8_t selection : {0, 1}) {
        // Converted to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(int{selection});
        ExitScreen s;
        const std::uint32_t head = s.guest->head();
        ASSERT_TRUE(s.draw({true, true, selection}));
        // A pipe sync, the switch to fill mode, then the fill colour, which holds the same 16-bit
        // colour twice.
        std::vector<std::uint32_t> expected{0xE7000000u, 0, 0xE3000A01u, 0x00300000u, 0xF7000000u, 0x1B9F1B9Fu};
        // The second rectangle lies 2 pixels inside the first, which leaves a border of that
        // width. The highlight behind the selected answer takes the border colour again, and the
        // closing commands leave fill mode.
        for (const auto& words : {fill(38, 84, 282, 168), std::vector<std::uint32_t>{0xF7000000u, 0x08430843u},
                                  fill(40, 86, 280, 166), std::vector<std::uint32_t>{0xF7000000u, 0x1B9F1B9Fu},
                                  selection == 0 ? fill(94, 121, 140, 138) : fill(174, 121, 220, 138),
                                  std::vector<std::uint32_t>{0xE7000000u, 0, 0xE3000A01u, 0}})
            expected.insert(expected.end(), words.begin(), words.end());
        std::vector<std::uint32_t> panel;
        // Six words, five pairs and a final four make 20 words, or 80 bytes, which is why the
        // texts are read from head + 80.
        for (std::uint32_t i = 0; i < 20; ++i) panel.push_back(s.guest->word(head + 4 * i));
        EXPECT_EQ(panel, expected);
        // Word 14 holds the highlight's lower right corner. For "No" that is 140 << 14 = 0x230000
        // and 138 << 2 = 0x228. The written-out constants check the fill helper as well.
        EXPECT_EQ(panel[14], selection == 0 ? 0xF6230228u : 0xF6370228u);
        EXPECT_EQ(s.guest->half(0x800BDB26u), 0xFFFF);
        // The texts come right after the panel, as the game's text routine
        // writes them, then the legend.
        const std::vector<std::uint32_t> texts = test_support::expected_text_commands(
            {{70, 96, "Are you sure you want to exit?", 8, 0}, {108, 123, "No", 12, 0}, {188, 123, "Yes", 12, 0}});
        std::vector<std::uint32_t> written;
        for (std::uint32_t i = 0; i < texts.size(); ++i) written.push_back(s.guest->word(head + 80 + 4 * i));
        EXPECT_EQ(written, texts);
        ASSERT_EQ(seen.size(), 7u);
        EXPECT_EQ(seen[0], "line 70,96 size 8 Are you sure you want to exit?");
        EXPECT_EQ(seen[1], "line 108,123 size 12 No");
        EXPECT_EQ(seen[2], "line 188,123 size 12 Yes");
        // Both icons come before both labels, and each label starts 18 pixels right of its icon:
        // 82 to 100 and 178 to 196.
        EXPECT_TRUE(ends_with(seen[3], icon_at(82, 146, 12))) << seen[3];
        EXPECT_TRUE(ends_with(seen[4], icon_at(178, 146, 12))) << seen[4];
        EXPECT_EQ(seen[5], "line 100,149 size 8 Confirm");
        EXPECT_EQ(seen[6], "line 196,149 size 8 Back");
    }
}

TEST(PalMainExit, DrawsNothingItCannotDrawWhole) {
    using Change = std::function<void(ExitScreen&, MainExitView&)>;
    const auto room = [](std::uint32_t bytes) {
        // Leaves exactly this many bytes before buffer + 0x10008. The row and the dialog have the
        // same limit: 14,000 is enough, 8 less is not.
        return [=](ExitScreen& s, auto&) { s.guest->head(DrawingGuest::buffer + 0x10008u - bytes); };
    };
    const auto stack = [](std::uint32_t sp) {
        // The cases step 8 bytes across each limit, so 0x800A08D8 and 0x800A42D8 are the outermost
        // values accepted.
        return [=](ExitScreen& s, auto&) { s.ctx.r29 = runtime::sign_extend(sp); };
    };
    const auto flip = [](std::uint32_t address) {
        // Changes a single bit, which must be enough for the font sheet or the text routine to be
        // rejected.
        return [=](ExitScreen& s, auto&) { s.guest->set_byte(address, s.guest->byte(address) ^ 8); };
    };
    struct Case {
        std::string name;
        Change change;
        // Holds for the row and the dialog alike, because each case runs with both.
        bool drawn;
    };
    const std::vector<Case> cases{
        {"hidden", [](auto&, MainExitView& v) { v.visible = false; }, false},
        {"transition form only",
         [](ExitScreen& s, auto&) {
             s.guest->set_word(test_support::options_object(9) + 0x0C, 0x8000C96Cu);
             s.guest->set_word(test_support::options_object(9) + 0x10, 0x803C297Cu);
         },
         false},
        {"13,992 bytes of room", room(13992), false},
        {"14,000 bytes of room", room(14000), true},
        {"no sprite initialiser", [](ExitScreen& s, auto&) { s.routines.initialize_sprite = nullptr; }, false},
        {"no image routine", [](ExitScreen& s, auto&) { s.routines.attach_texture = nullptr; }, false},
        {"no sprite routine", [](ExitScreen& s, auto&) { s.routines.draw_sprite = nullptr; }, false},
        {"no text routine", [](ExitScreen& s, auto&) { s.routines.draw_text = nullptr; }, false},
        {"sp 0x800A08D0", stack(0x800A08D0u), false},
        {"sp 0x800A08D8", stack(0x800A08D8u), true},
        {"sp 0x800A42D8", stack(0x800A42D8u), true},
        {"sp 0x800A42E0", stack(0x800A42E0u), false},
        {"f_odd outside its registers",
         [](ExitScreen& s, auto&) { s.ctx.f_odd = reinterpret_cast<std::uint32_t*>(&s.ctx.r4); }, false},
        {"f_odd null", [](ExitScreen& s, auto&) { s.ctx.f_odd = nullptr; }, true},
        {"font sheet", flip(0x80352800u + 6000), false},
        {"text routine", flip(0x80048660u + 763), false},
        {"request on port 4", [](ExitScreen& s, auto&) { s.requests[2].port = 4; }, false},
        {"a glyph the artwork lacks", [](ExitScreen& s, auto&) { s.requests[1].name = "Start button"; }, false},
        {"exit glyph unknown to its family", [](ExitScreen& s, auto&) { s.requests[0] = {2, "Y", 0}; }, false},
    };
    for (const Case& c : cases) {
        for (const bool open : {false, true}) {
            SCOPED_TRACE(c.name + (open ? ", dialog" : ", row"));
            // Constructed inside the loop, so seen is empty and the previous screen has already
            // withdrawn its profiles.
            ExitScreen s;
            MainExitView view{true, open, 1};
            c.change(s, view);
            // Hashed after the change has been applied, so only writes made by draw can alter the
            // result.
            const auto before = base::sha256(s.guest->ram());
            EXPECT_EQ(s.draw(view), c.drawn);
            if (!c.drawn) {
                // A refusal must come before the first sprite or text call, not halfway through
                // the drawing.
                EXPECT_TRUE(seen.empty());
                EXPECT_EQ(base::sha256(s.guest->ram()), before);
            }
        }
    }
}

}  // namespace
