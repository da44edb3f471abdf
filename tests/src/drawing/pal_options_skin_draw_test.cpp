// The Options-screen skin's page and label drawers over a configured artwork
// cache, a proven Options screen and the fake game routines. Each routine
// call is written down as a line; the expected lines come from the page
// layout and the drawing pass's rules over the synthetic glyph widths.
#include "kesvara/pal_options_skin_draw.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "drawing_test_helpers.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "pal_options_skin_internal.hpp"
#include "support/drawing_guest.hpp"
#include "support/fake_drawing_routines.hpp"
#include "support/pal_artwork_image.hpp"
#include "support/recording_drawing_routines.hpp"
#include "support/synthetic_options_skin.hpp"

namespace {

// The translated sprite initialisation and image routines of the fakes.
guest_function* const initialize_sprite = test_support::translated<test_support::DrawingRoutines::initialize_sprite>;
guest_function* const attach_texture = test_support::translated<test_support::DrawingRoutines::attach_texture>;

using kesvara::PalOptionsShortcut;
using kesvara::PalOptionsSkinView;
using test_support::DrawingGuest;

// A multiple of 8, far enough above the pass's stack floor for the pass to open. The page test
// compares the 0x600 bytes below it before and after a draw.
constexpr std::uint32_t caller_sp = 0x800A3000u;
constexpr std::uint32_t background = test_support::options_background;

using test_support::format;
using test_support::recording_sprite;
using test_support::recording_text;
using test_support::seen;

// Sprite set-up and image attachment go to the fakes, while the sprite and text routines write
// their lines to seen, which the tests compare with the expected list.
const kesvara::PalOptionsSkinFunctions functions{initialize_sprite, attach_texture,
                                                 recording_sprite, recording_text};

// The one place the tests take their guest memory from.
using drawing_test::make_guest;

// Created by SetUpTestSuite and deleted by TearDownTestSuite. The SkinGame constructor
// dereferences it, so a SkinGame can be built only while the suite is set up.
test_support::SyntheticArtwork* artwork = nullptr;
kesvara::PalDrawingProfile drawing_profile{};

// The game as the skin finds it: the routines and the font proven, the
// Options screen current with its background, the hooked call's context.
struct SkinGame {
    // The screen is put into guest memory first, together with the two profiles that describe it,
    // and the profiles are installed after that. The record of routine calls is shared by all
    // games, so it is emptied here.
    SkinGame() {
        kesvara::PalDrawingProfile& drawing_ = drawing_profile;
        DrawingGuest& g = *guest_;
        // With the Options screen's background: kind 1 of the widescreen profile.
        test_support::put_options_skin_screen(g, drawing_, options_, widescreen_, artwork->font_asset);
        kesvara::profile_detail::use_pal_options_profile(&options_);
        kesvara::profile_detail::use_pal_widescreen_profile(&widescreen_);
        test_support::hooked_context(ctx_, caller_sp);
        seen.clear();
    }
    // The installed profiles are members of this object and must be taken out before they are
    // destroyed. This resets to null and does not put back an earlier game's profiles: once a
    // local SkinGame ends, the fixture's own are no longer installed, so a test that builds local
    // games must draw through those.
    ~SkinGame() {
        kesvara::profile_detail::use_pal_options_profile(nullptr);
        kesvara::profile_detail::use_pal_widescreen_profile(nullptr);
    }

    // Exclusive-or with 0x20 changes one bit, so the byte differs from its old value whatever that
    // was.
    void flip(std::uint32_t address) { guest_->set_byte(address, guest_->byte(address) ^ 0x20); }
    // Moves the display list head to the given number of bytes before the limit at buffer +
    // 0x10008. For 4,992 that is buffer + 0xEC88.
    void room(std::uint32_t bytes) { guest_->head(DrawingGuest::buffer + 0x10008u - bytes); }
    // The room the page rules ask of page_: text-label pages without shortcuts.
    std::uint32_t page_room() const {
        // Here c counts title and label characters, lines the text lines and t their characters.
        // For plain_page(), c is 14 + 8 + 4 = 26, lines is 2 and t is 5 + 11 = 16, so the room is
        // 128 * (26 + 125 + 4 + 16) + 800 * 2 = 23,488 bytes.
        std::size_t c = page_.title.size(), lines = 0, t = 0;
        for (const auto& row : page_.rows) {
            c += row.label.size();
            // The comma joins both updates under the one condition, so a row without a value adds
            // neither a line nor characters.
            if (!row.value.empty()) ++lines, t += row.value.size();
        }
        for (const auto& hint : page_.hints) ++lines, t += hint.size();
        return static_cast<std::uint32_t>(128 * (c + 125 + 2 * lines + t) + 800 * page_.rows.size());
    }

    // Passes the file's shared routine table, not functions_. A case that changes functions_ has
    // to call the drawer itself, as the refusal test does.
    bool draw(const PalOptionsSkinView& view) {
        return kesvara::draw_pal_options_skin(guest_->ram(), ctx_, view, kesvara::PalOptionsSkinOwner::options_screen,
                                              true, functions);
    }

    // The layout the test expects, built from the page rules.
    struct Expected {
        // Every block address below is derived from this head. The lines are collected in drawing
        // order, since the test compares the two lists whole.
        std::uint32_t head;  // where the pass starts
        std::size_t bitmaps = 0, icons = 0;
        std::vector<std::string> lines;

        // Skips the 8-byte branch command that stands at the head, before the embedded data.
        std::uint32_t block(std::uint32_t offset) const { return head + 8 + offset; }
        // The offsets add up the blocks in front: 1,024 bytes of "PC Settings" picture, 1,024 of
        // bar and 768 of overlay give 2,816. Three palettes of 32 bytes lead to the marker at
        // 2,912, and its 128 bytes to 3,040. Two more palettes end at 3,104, where the row
        // pictures start.
        std::uint32_t label_palette() const { return block(2816); }
        std::uint32_t selected_label_palette() const { return block(2848); }
        std::uint32_t bar_palette() const { return block(2880); }
        std::uint32_t marker() const { return block(2912); }
        std::uint32_t marker_palette() const { return block(3040); }
        std::uint32_t selected_marker_palette() const { return block(3072); }
        std::uint32_t row(std::size_t i) const { return block(3104 + 1024 * static_cast<std::uint32_t>(i)); }
        // Comes straight after the last row picture, so bitmaps must be set before this or icon()
        // is used. With two row pictures the offset is 3,104 + 2,048 = 5,152; with none it is
        // 3,104.
        std::uint32_t icon_palette() const { return row(bitmaps); }
        // The icons follow the 32 bytes of their shared palette, 128 bytes apart.
        std::uint32_t icon(std::size_t k) const { return icon_palette() + 32 + 128 * static_cast<std::uint32_t>(k); }

        void sprite(std::uint32_t image, std::uint32_t w, std::uint32_t h, std::uint32_t format, std::uint32_t palette,
                    int x, int y, std::uint32_t tile, std::uint32_t s, std::uint32_t t, float scale, bool tint) {
            // The scale goes in as its bit pattern, so the comparison is exact and does not depend
            // on how a float is printed.
            lines.push_back(
                format_line(image, w, h, format, palette, x, y, tile, s, t, std::bit_cast<std::uint32_t>(scale), tint));
        }
        // Static and separate from sprite(), so the label test can build its one expected line
        // without collecting a list. It takes the scale as raw bits: 0x3F800000 is 1.0f.
        static std::string format_line(std::uint32_t image, std::uint32_t w, std::uint32_t h, std::uint32_t format,
                                       std::uint32_t palette, int x, int y, std::uint32_t tile, std::uint32_t s,
                                       std::uint32_t t, std::uint32_t scale, bool tint) {
            return test_support::format("sprite %08x %ux%u format %08x palette %08x at %d,%d tile %u s %u t %u scale %08x %08x%s",
                            image, w, h, format, palette, x, y, tile, s, t, scale, scale, tint ? " tinted" : "");
        }
        // The menu font: A-Z 0-25, a-z 26-51, '?' 52, '1' 53, '2' 54, '/' 55.
        void text(std::string_view text, float x, int y, float scale, bool plain) {
            // A glyph number picks a 2,048-byte image of 16 glyphs, then a cell in its two rows of
            // eight. For 'b', glyph 27, that is image 1, s = 3 * 16 = 48 and t = 16. The title and
            // the shortcut actions are tinted; a row label loses its tint when it is selected.
            const auto& widths = kesvara::options_skin::cache().glyph_widths;
            for (const char c : text) {
                if (c == ' ') {
                    // A blank moves the position by 6 scaled pixels and draws no sprite, so no
                    // line is expected for it.
                    x += 6 * scale;
                    continue;
                }
                // The tests run from the highest character code down, so each one may assume that
                // the earlier ones failed. A digit lands on 52 plus its value, which is right for
                // 1 and 2 alone; other text must not be passed in.
                const std::uint32_t g = c >= 'a' ? 26 + (c - 'a') : c >= 'A' ? c - 'A' : c == '?' ? 52 : c == '/' ? 55 : 52 + (c - '0');
                sprite(0x8022CE40u + (g / 16) * 2048, 128, 32, 0x03000000u, label_palette(), static_cast<int>(x + 0.5f),
                       y, 16, (g % 8) * 16, ((g / 8) % 2) * 16, scale, !plain);
                // The position keeps its fraction between glyphs. Only the column handed to the
                // sprite is rounded, so rounding errors do not add up along the text.
                x += static_cast<float>(widths[g]) * scale;
            }
        }
        void bar(int x, int y, bool overlay, std::uint32_t count, bool marker) {
            // A bar that carries a marker is drawn with alpha 0xCC, a plain strip with 0xFF. For a
            // row, overlay means selected: it adds a second pass over the same place at alpha 0x80
            // and switches the marker's palette.
            lines.push_back(format("bar %08x width %u palette %08x alpha %02x at %d,%d tiles %u", block(1024), 128,
                                     bar_palette(), marker ? 0xCC : 0xFF, x, y, count));
            if (overlay)
                lines.push_back(format("bar %08x width %u palette %08x alpha %02x at %d,%d tiles %u", block(2048),
                                         96, bar_palette(), 0x80, x, y, count));
            // Drawn after the bar passes and 8 pixels to their left, so a bar at 54 has its marker
            // at 46. The parameter hides the method of the same name, hence the explicit this.
            if (marker)
                sprite(this->marker(), 16, 16, 0x01030000u, overlay ? selected_marker_palette() : marker_palette(),
                       x - 8, y, 16, 0, 0, 1.0f, false);
        }
        void line(int x, int y, int size, std::string_view text) {
            // The length is passed along with the pointer because a string_view need not end in a
            // zero byte.
            lines.push_back(format("line %d,%d size %d %.*s", x, y, size, static_cast<int>(text.size()), text.data()));
        }
    };

    // Holds the cache lock around the measuring call, so it must not be used by code that already
    // holds the lock.
    static float width(std::string_view text, float scale) {
        const std::lock_guard lock(kesvara::options_skin::cache_mutex());
        return kesvara::options_skin::width(text, scale);
    }
    static std::uint16_t advance(std::string_view label) {
        for (const auto& [name, bitmap] : kesvara::options_skin::cache().row_bitmaps)
            if (name == label) return bitmap.advance;
        return 999;
    }

    std::unique_ptr<DrawingGuest> guest_ = make_guest();
    guest_context ctx_;
    // A copy for each game, so a case can remove one routine without affecting the other cases.
    kesvara::PalOptionsSkinFunctions functions_ = functions;
    // The page that page_room() measures. It has to be set before that call, or the formula counts
    // an empty page.
    PalOptionsSkinView page_;
    kesvara::PalOptionsProfile options_{};
    kesvara::PalWidescreenProfile widescreen_{};
};

// The artwork cache is filled once for the whole program, so that work belongs to the suite and
// not to the single test. Being a SkinGame as well, the fixture gives each test a fresh guest and
// profiles.
class OptionsSkin : public ::testing::Test, public SkinGame {
protected:
    static void SetUpTestSuite() {
        artwork = new test_support::SyntheticArtwork;
        ASSERT_TRUE(test_support::configure_synthetic_skin(*artwork, digest_, drawing_profile));
    }
    // The profile is taken out of use before the artwork it was made from is deleted.
    static void TearDownTestSuite() {
        kesvara::profile_detail::use_pal_drawing_profile(nullptr);
        delete artwork;
    }
    static inline std::string digest_;
};

// Takes the rows by value so that their strings can be moved into the page. The selected index is
// stored unchecked, which lets the refusal cases build a page that points past its rows.
PalOptionsSkinView view(std::string title, std::vector<std::pair<std::string, std::string>> rows, std::uint32_t selected,
                        std::vector<std::string> hints = {}, std::vector<PalOptionsShortcut> shortcuts = {}) {
    PalOptionsSkinView v;
    v.title = std::move(title);
    for (auto& [label, value] : rows) v.rows.push_back({std::move(label), std::move(value)});
    v.selected = selected;
    v.hints = std::move(hints);
    v.shortcuts = std::move(shortcuts);
    return v;
}

// The four pages cover a numbered player title, text labels with two hints, shortcuts with a hint
// and shortcuts without one. The expected order is the game's sprites, the title, the rows, the
// bottom strips with their icons, and last the lines of the text routine.
TEST_F(OptionsSkin, DrawsThePagesInTheOptionsScreensLook) {
    const PalOptionsSkinView pages[] = {
        view("Player 3", {{"Controller type", "Xbox"}, {"Vibration", "On"}, {"Back", ""}}, 1,
             {"Backspace remaps buttons"}),
        view("Button mapping", {{"Button A", "Space"}, {"Button B", "Left Shift"}, {"Controller type", "Keyboard"}}, 0,
             {"Press a key", "Escape cancels"}),
        view("Graphics", {{"Aspect", "16 9"}, {"Resolution", "1920 1080"}, {"Cancel", ""}}, 2, {"Enter to apply."},
             {{1, "A", "Select"}, {2, "Cross", "Change"}, {4, "Left Shift", "Back"}}),
        view("Controls", {{"Player", "1"}}, 0, {}, {{3, "ZL", "Remap"}}),
    };
    for (std::size_t p = 0; p < std::size(pages); ++p) {
        const PalOptionsSkinView& page = pages[p];
        SCOPED_TRACE(page.title);
        // The guest is shared by the pages of this loop, so these two words stay in place for
        // pages 2 and 3 as well.
        if (p == 1) {  // from here on the game's second record is drawn again too
            guest_->set_word(0x8013C5BCu, 0x803D80D8u);
            guest_->set_word(0x8013C5D8u, 0x803E54D8u);
        }
        // Each page starts from the same head, so the space used by the page before does not count
        // against it.
        guest_->head(DrawingGuest::buffer + 8);
        const std::uint32_t head = guest_->head();
        const std::vector<std::uint8_t> below = guest_->bytes(caller_sp - 0x600, 0x600);
        seen.clear();
        ASSERT_TRUE(draw(page));

        Expected e{head};
        std::string_view body = page.title;
        std::string digit;
        // "Player 3" becomes the body "Player" and the digit "3"; the suffix of two removes the
        // blank as well. The menu font has no 3, so the digit goes through the text routine.
        if (body.size() > 2 && body[body.size() - 2] == ' ' && body.back() >= '0' && body.back() <= '9') {
            digit = body.substr(body.size() - 1);
            body.remove_suffix(2);
        }
        // The title decides this, not the labels: "Controller type" has a cached picture, yet on
        // the "Button mapping" page it is drawn as text.
        const bool images = page.title == "PC Settings" || page.title == "Graphics" || page.title == "Controls" ||
                            body == "Player";
        e.bitmaps = images ? page.rows.size() : 0;
        e.icons = page.shortcuts.size();
        e.lines.push_back(format("game sprite %08x", background));
        if (p >= 1) e.lines.push_back(format("game sprite %08x", 0x8013C5A8u));
        const float title_width = width(body, 1.0f);
        // Twelve pixels are kept free for a digit. A body 60 wide with a digit starts at (320 - 60
        // - 12) / 2 = 124, and the digit is then drawn at 124 + 60 + 6 = 190.
        const int title_x = static_cast<int>((320 - title_width - (digit.empty() ? 0 : 12)) * 0.5f);
        e.text(body, static_cast<float>(title_x), 20, 1.0f, false);
        for (std::size_t i = 0; i < page.rows.size(); ++i) {
            const bool selected = i == page.selected;
            // Rows are 19 pixels apart, so the eighth and last possible row is at 50 + 7 * 19 =
            // 183.
            const int y = 50 + 19 * static_cast<int>(i);
            e.bar(54, y, selected, 14, true);
            // A picture label shows the selection by its palette, a text label by its missing
            // tint.
            if (images)
                e.sprite(e.row(i), 128, 16, 0x01000000u, selected ? e.selected_label_palette() : e.label_palette(), 67,
                         y + 1, 128, 0, 0, 1.0f, false);
            else
                e.text(page.rows[i].label, 67, y + 1, 0.75f, selected);
        }
        // Without shortcuts the last hint always lands on 216: one hint starts there, two start at
        // 204. With shortcuts the hint moves to 184, inside the strip drawn at 182.
        const int bottom = page.shortcuts.empty() ? 228 - 12 * static_cast<int>(page.hints.size()) : 184;
        if (!page.shortcuts.empty()) {
            if (!page.hints.empty()) e.bar(8, 182, false, 19, false);
            e.bar(8, 206, false, 19, false);
            int strip = 0;
            // A shortcut takes its action's width rounded up, plus 32: 16 for the icon, 4 for the
            // gap and 12 before the next one.
            for (const PalOptionsShortcut& s : page.shortcuts) strip += static_cast<int>(width(s.action, 0.75f) + 0.999f) + 32;
            // 332 is the screen's 320 plus the 12 pixels after the last shortcut, which are not
            // visible. A strip of 132 starts at 100 and its visible part ends at 220, leaving 100
            // on both sides.
            int x = (332 - strip) / 2;
            for (std::size_t k = 0; k < page.shortcuts.size(); ++k) {
                e.sprite(e.icon(k), 16, 16, 0x01000000u, e.icon_palette(), x, 206, 16, 0, 0, 1.0f, false);
                e.text(page.shortcuts[k].action, static_cast<float>(x + 20), 209, 0.75f, false);
                x += static_cast<int>(width(page.shortcuts[k].action, 0.75f) + 0.999f) + 32;
            }
        }
        if (!digit.empty()) e.line(static_cast<int>(title_x + title_width + 6), 24, 8, digit);
        // Values and hints are text-routine lines and follow all the sprites. A value ends at
        // column 276 with 6 pixels a character, so the four of "Xbox" start at 252.
        for (std::size_t i = 0; i < page.rows.size(); ++i)
            if (!page.rows[i].value.empty())
                e.line(276 - 6 * static_cast<int>(page.rows[i].value.size()), 54 + 19 * static_cast<int>(i), 8,
                       page.rows[i].value);
        for (std::size_t i = 0; i < page.hints.size(); ++i)
            e.line(24, bottom + 12 * static_cast<int>(i), page.shortcuts.empty() ? 8 : 12, page.hints[i]);
        EXPECT_EQ(seen, e.lines);

        // The embedded blocks behind the branch, the stack given back.
        EXPECT_EQ(guest_->word(head), 0xDE010000u);
        // The icon palette is embedded only when there are icons; without them the data ends after
        // the last row picture. The branch must jump to that end, rounded up to a multiple of 8.
        const std::uint32_t end = e.icons == 0 ? e.row(e.bitmaps) : e.icon(e.icons);
        EXPECT_EQ(guest_->word(head + 4), (end + 7) & ~7u);
        for (std::size_t i = 0; i < e.bitmaps; ++i) {
            const auto& cached = kesvara::options_skin::cache().row_bitmaps;
            for (const auto& [name, bitmap] : cached)
                if (name == page.rows[i].label) EXPECT_EQ(guest_->bytes(e.row(i), 1024), bitmap.pixels) << name;
        }
        EXPECT_EQ(guest_->bytes(caller_sp - 0x600, 0x600), below);
    }
}

// A page that draws; each case changes one thing of it or of the game.
PalOptionsSkinView plain_page() {
    return view("Button mapping", {{"Button A", "Space"}, {"Back", ""}}, 0, {"Press a key"});
}

// A refusal has to be complete: no routine called and not one byte of guest memory changed, so
// that the caller can still let the game draw its own screen.
TEST_F(OptionsSkin, RefusesPagesItCannotDrawExactly) {
    using Change = std::function<void(SkinGame&, PalOptionsSkinView&)>;
    const auto rows = [](std::size_t n) {
        std::vector<std::pair<std::string, std::string>> out(n, {"Back", ""});
        return out;
    };
    struct Case {
        std::string name;
        Change change;
        bool drawn;
    };
    const std::string wide_title(15, 'C');  // 15 glyphs of width 15: 225 pixels
    const std::vector<Case> cases{
        {"the page as it is", [](auto&, auto&) {}, true},
        {"8 rows", [&](auto&, PalOptionsSkinView& v) { v = view("Back", rows(8), 7); }, true},
        {"9 rows", [&](auto&, PalOptionsSkinView& v) { v = view("Back", rows(9), 0); }, false},
        {"no rows", [&](auto&, PalOptionsSkinView& v) { v.rows.clear(); }, false},
        {"selected past the rows", [](auto&, PalOptionsSkinView& v) { v.selected = 2; }, false},
        {"5 hints", [](auto&, PalOptionsSkinView& v) { v.hints.assign(5, "Hint"); }, false},
        {"4 shortcuts", [](auto&, PalOptionsSkinView& v) { v.hints.clear(); v.shortcuts.assign(4, {1, "A", "Go"}); }, false},
        {"3 shortcuts", [](auto&, PalOptionsSkinView& v) { v.hints.clear(); v.shortcuts.assign(3, {1, "A", "Go"}); }, true},
        {"no text routine", [](SkinGame& t, auto&) { t.functions_.draw_text = nullptr; }, false},
        {"a title of 24 characters", [](auto&, PalOptionsSkinView& v) { v.title = std::string(24, 'e'); }, true},
        {"a title of 25 characters", [](auto&, PalOptionsSkinView& v) { v.title = std::string(25, 'e'); }, false},
        {"a title wider than 210", [&](auto&, PalOptionsSkinView& v) { v.title = wide_title; }, false},
        {"a title the menu font lacks", [](auto&, PalOptionsSkinView& v) { v.title = "Button-mapping"; }, false},
        {"Player 1 splits its digit off", [](auto&, PalOptionsSkinView& v) { v.title = "Player 1"; v.rows = {{"Back", ""}}; }, true},
        {"4 hints under 6 rows", [&](auto&, PalOptionsSkinView& v) { v = view("Back", rows(6), 0, {"a", "b", "c", "d"}); }, true},
        {"4 hints under 7 rows", [&](auto&, PalOptionsSkinView& v) { v = view("Back", rows(7), 0, {"a", "b", "c", "d"}); }, false},
        {"shortcuts with 2 hints", [](auto&, PalOptionsSkinView& v) { v.hints = {"a", "b"}; v.shortcuts = {{1, "A", "Go"}}; }, false},
        {"an action with a digit", [](auto&, PalOptionsSkinView& v) { v.hints.clear(); v.shortcuts = {{1, "A", "Go 2"}}; }, false},
        {"an action with a hyphen", [](auto&, PalOptionsSkinView& v) { v.hints.clear(); v.shortcuts = {{1, "A", "Go-on"}}; }, false},
        {"an action of 17 letters", [](auto&, PalOptionsSkinView& v) { v.hints.clear(); v.shortcuts = {{1, "A", std::string(17, 'e')}}; }, false},
        {"a button without a picture", [](auto&, PalOptionsSkinView& v) { v.hints.clear(); v.shortcuts = {{1, "Cross", "Go"}}; }, false},
        {"a value of 18 characters", [](auto&, PalOptionsSkinView& v) { v.rows[1].value = std::string(18, 'e'); }, true},
        {"a value of 19 characters", [](auto&, PalOptionsSkinView& v) { v.rows[1].value = std::string(19, 'e'); }, false},
        {"a value with a question mark", [](auto&, PalOptionsSkinView& v) { v.rows[0].value = "Space?"; }, false},
        {"a hint with a hyphen", [](auto&, PalOptionsSkinView& v) { v.hints[0] = "Press a key - now"; }, false},
        {"a hint of 41 characters", [](auto&, PalOptionsSkinView& v) { v.hints[0] = std::string(41, 'e'); }, false},
        {"a label of 33 characters", [](auto&, PalOptionsSkinView& v) { v.rows[1].label = std::string(33, 'e'); }, false},
        {"a label wider than 128", [](auto&, PalOptionsSkinView& v) { v.rows[1].label = std::string(12, 'C'); }, false},
        {"a word image the cache lacks", [](auto&, PalOptionsSkinView& v) { v.title = "Graphics"; v.rows[1].label = "Sound"; }, false},
        {"another screen's cursor", [](SkinGame& t, auto&) { t.guest_->set_byte(0x802B1090u, 8); }, false},
        {"another background", [](SkinGame& t, auto&) { t.guest_->set_byte(background + 0x05, 2); }, false},
        {"the text routine one byte off", [](SkinGame& t, auto&) { t.flip(0x80048660u + 763); }, false},
        {"the font sheet one byte off", [](SkinGame& t, auto&) { t.flip(0x80352800u + 12287); }, false},
        {"the sprite routine one byte off", [](SkinGame& t, auto&) { t.flip(0x80041B50u); }, false},
        {"stack below the pass's floor", [](SkinGame& t, auto&) { t.ctx_.r29 = runtime::sign_extend(0x800A08D0u); }, false},
        {"room 8 bytes short", [](SkinGame& t, auto&) { t.room(t.page_room() - 8); }, false},
        {"room as the formula asks", [](SkinGame& t, auto&) { t.room(t.page_room()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new game for each case keeps a changed byte, head or routine table from reaching the
        // next one.
        SkinGame t;
        PalOptionsSkinView page = plain_page();
        // Kept as the page was before the change. The two room cases alter just the game, so
        // page_room() still measures the page that is drawn.
        t.page_ = page;
        c.change(t, page);
        // Hashed after the case's own change, so that a difference can come only from the drawer.
        const auto before = base::sha256(t.guest_->ram());
        seen.clear();
        EXPECT_EQ(kesvara::draw_pal_options_skin(t.guest_->ram(), t.ctx_, page,
                                                 kesvara::PalOptionsSkinOwner::options_screen, true, t.functions_),
                  c.drawn);
        if (!c.drawn) {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(base::sha256(t.guest_->ram()), before);
        } else {
            EXPECT_FALSE(seen.empty());
        }
    }
}

// The label must match exactly, including its capital S. The accepted corners keep the 128 by 16
// picture on the 320 by 240 screen: 192 + 128 = 320 and 224 + 16 = 240.
TEST_F(OptionsSkin, DrawsThePcSettingsLabelWhereTheEntryWas) {
    struct Case {
        std::string_view label;
        int x, y;
        bool selected, drawn;
    };
    const Case cases[] = {
        {"PC Settings", 63, 163, true, true},  {"PC Settings", 192, 224, false, true},
        {"PC Settings", 0, 0, false, true},    {"PC Settings", 193, 100, false, false},
        {"PC Settings", 100, 225, false, false}, {"PC Settings", -1, 100, false, false},
        {"Graphics", 63, 163, false, false},   {"PC settings", 63, 163, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(format("%.*s %d,%d", static_cast<int>(c.label.size()), c.label.data(), c.x, c.y));
        SkinGame t;
        const std::uint32_t head = t.guest_->head();
        const auto before = base::sha256(t.guest_->ram());
        seen.clear();
        EXPECT_EQ(kesvara::draw_pal_options_skin_label(t.guest_->ram(), t.ctx_, c.label, c.x, c.y, c.selected, functions),
                  c.drawn);
        if (!c.drawn) {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(base::sha256(t.guest_->ram()), before);
            continue;
        }
        const Expected e{head};
        EXPECT_EQ(seen, std::vector<std::string>{Expected::format_line(
                            e.block(0), 128, 16, 0x01000000u, c.selected ? e.selected_label_palette() : e.label_palette(),
                            c.x, c.y, 128, 0, 0, 0x3F800000u, false)});
        // The picture is the first embedded block, directly behind the branch command.
        EXPECT_EQ(t.guest_->bytes(e.block(0), 1024), kesvara::options_skin::cache().pc_settings);
    }
    // Not on the Options screen, or without room for 5,000 bytes: the game draws its own.
    for (const std::function<void(SkinGame&)> change :
         {std::function<void(SkinGame&)>([](SkinGame& t) { t.guest_->set_byte(0x8012DE74u, 0); }),
          std::function<void(SkinGame&)>([](SkinGame& t) { t.room(4992); })}) {
        SkinGame t;
        change(t);
        const auto before = base::sha256(t.guest_->ram());
        EXPECT_FALSE(kesvara::draw_pal_options_skin_label(t.guest_->ram(), t.ctx_, "PC Settings", 63, 163, false, functions));
        EXPECT_EQ(base::sha256(t.guest_->ram()), before);
    }
    SkinGame t;
    // 5,000 bytes are the smallest room that is enough; the 4,992 refused above are one 8-byte
    // step less.
    t.room(5000);
    EXPECT_TRUE(kesvara::draw_pal_options_skin_label(t.guest_->ram(), t.ctx_, "PC Settings", 63, 163, false, functions));
}

}  // namespace
