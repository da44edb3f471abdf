// The controller screen: its start-up check, the names of the pad controls,
// the view gathered from the football controller editor, and the drawing over
// the game's own list through the (translated, fake) game routines.
#include "kesvara/pal_controller_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "drawing_test_helpers.hpp"
#include "kesvara/football_controller_editor.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/prompt_artwork.hpp"
#include "support/display_list_writer.hpp"
#include "support/drawing_guest.hpp"
#include "support/drawing_routines.hpp"
#include "support/fake_drawing_routines.hpp"
#include "support/synthetic_controller_screen.hpp"

namespace {

using kesvara::ControllerScheme;
using kesvara::PalControllerScreenView;
using kesvara::PhysicalControl;
using kesvara::platform::Family;
using test_support::DrawingGuest;
namespace dl = test_support::dl;
using namespace test_support::controller_screen;

TEST(PalControllerScreen, OnlyTheSupportedImageEnablesIt) {
    std::vector<std::uint8_t> supported(16u * 1024 * 1024);
    for (std::size_t i = 0; i < supported.size(); ++i) supported[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
    const std::string digest = base::sha256_hex(supported);
    std::vector<std::uint8_t> flipped = supported;
    flipped[0x00ABCDEF] ^= 0x01;
    std::vector<std::uint8_t> longer = supported;
    longer.push_back(0);
    const std::vector<std::uint8_t> shorter(supported.begin(), supported.end() - 4);

    const struct {
        const char* name;
        const std::vector<std::uint8_t>* image;
        std::string profile_digest;  // empty: a build without the supported image
        bool enabled;
    } cases[] = {
        {"the supported image", &supported, digest, true},
        {"one bit changed", &flipped, digest, false},
        {"one byte more", &longer, digest, false},
        {"four bytes fewer", &shorter, digest, false},
        {"no digest in the build", &supported, "", false},
        {"another digest", &supported, std::string(digest.size(), '0'), false},
    };
    for (const auto& c : cases) {
        kesvara::PalDrawingProfile profile{};
        profile.image_sha256 = c.profile_digest;
        kesvara::profile_detail::use_pal_drawing_profile(&profile);
        EXPECT_EQ(kesvara::configure_pal_controller_screen(*c.image), c.enabled) << c.name;
    }
    kesvara::profile_detail::use_pal_drawing_profile(nullptr);
}

TEST(PalControllerScreen, ControlNamesFollowThePadFamily) {
    const std::vector<std::string> other = {"A", "B", "X", "Y", "LB", "RB", "LT", "RT"};
    const std::vector<std::string> playstation = {"Cross", "Circle", "Square", "Triangle", "L1", "R1", "L2", "R2"};
    const std::vector<std::string> nintendo = {"B", "A", "Y", "X", "L", "R", "ZL", "ZR"};
    const struct {
        Family family;
        const std::vector<std::string>* names;
    } cases[] = {{Family::automatic, &other},
                 {Family::xbox, &other},
                 {Family::playstation, &playstation},
                 {Family::nintendo_switch, &nintendo},
                 {static_cast<Family>(4), &other}};
    for (const auto& c : cases)
        for (std::uint8_t control = 0; control < 8; ++control)
            EXPECT_EQ(kesvara::football_control_label(c.family, static_cast<PhysicalControl>(control)),
                      (*c.names)[control])
                << "family " << static_cast<int>(c.family) << " control " << int{control};
    // Every name the screen looks up has its picture in the artwork.
    for (const auto& c : cases) {
        const std::uint8_t family = static_cast<std::uint8_t>(c.family);
        if (family < 1 || family > 3) continue;
        for (const std::string& name : *c.names)
            EXPECT_TRUE(std::any_of(kesvara::artwork_glyphs.begin(), kesvara::artwork_glyphs.end(),
                                    [&](const auto& g) { return g.family == family && g.name == name; }))
                << name;
    }
}

// ---- The view -----------------------------------------------------------------

// The platform as the view's tests set it.
struct FakePlatform {
    std::uint32_t active = 0;
    std::uint32_t family = 1;
    std::string start = "Start";
    std::string a = "A";
    bool failed = false;
    int ensured = 0;
};
FakePlatform platform_state;

kesvara::PalControllerScreenSources fake_sources() {
    kesvara::PalControllerScreenSources s;
    s.ensure_editor = [] { ++platform_state.ensured; };
    s.save_failed = [] { return platform_state.failed; };
    s.active_port = [] { return platform_state.active; };
    s.start_family = [](std::uint32_t) { return platform_state.family; };
    s.start_label = [](std::uint32_t) { return platform_state.start; };
    s.a_label = [](std::uint32_t) { return platform_state.a; };
    // The port-0 keys of the console buttons the football actions use.
    s.keyboard_key = [](std::uint16_t button) -> std::string {
        switch (button) {
            case 0x8000: return "Z";
            case 0x4000: return "X";
            case 0x2000: return "Left Shift";
            case 0x0010: return "E";
            case 0x0008: return "I";
            case 0x0004: return "K";
            case 0x0002: return "J";
            case 0x0001: return "L";
            default: return "";
        }
    };
    return s;
}

constexpr std::uint32_t game_types = 0x802D21E4u;

struct ViewCase {
    const char* name;
    std::array<ControllerScheme, 4> schemes;
    std::uint32_t begin_port;  // the editor's port when the pass opens
    bool open_free;            // the free-binding editor opened on it
    FakePlatform platform;
    std::uint8_t game_type;  // of every port
    bool built;
    std::array<std::string, 4> labels;
    std::uint32_t port;
    std::vector<std::pair<int, std::string>> glyphs;  // family and name per row (empty: not checked)
    std::string message;
};

TEST(PalControllerScreen, TheViewFollowsTheEditorAndThePlatform) {
    using enum ControllerScheme;
    const std::array<std::string, 4> mixed = {"Type 1", "Type 2", "Free", "Type 5"};
    const std::vector<std::pair<int, std::string>> type2_playstation = {
        {2, "Cross"}, {2, "Square"}, {2, "Circle"}, {2, "Triangle"}, {2, "R2"}, {2, "L2"}, {2, "L1"}, {2, "R1"}};
    // The keyboard rows name the key of the button the game reads for each
    // action under its controller type: type 2 passes with C down (K), shoots
    // with C up (I), dashes with C left (J), lobs with C right (L), plays
    // through with B (X) and one two with A (Z); type 0 uses A, B, C down,
    // C left, C up and C right.
    const std::vector<std::pair<int, std::string>> keyboard_type2 = {
        {4, "K"}, {4, "I"}, {4, "J"}, {4, "L"}, {4, "X"}, {4, "Z"}, {4, "Left Shift"}, {4, "E"}};
    const std::vector<std::pair<int, std::string>> keyboard_type0 = {
        {4, "Z"}, {4, "X"}, {4, "K"}, {4, "J"}, {4, "I"}, {4, "L"}, {4, "Left Shift"}, {4, "E"}};
    // The default free binding on an Xbox-style pad.
    const std::vector<std::pair<int, std::string>> free_xbox = {
        {1, "X"}, {1, "Y"}, {1, "A"}, {1, "B"}, {1, "RB"}, {1, "LB"}, {1, "LT"}, {1, "RT"}};
    const ViewCase cases[] = {
        {"PlayStation pad, type2", {type1, type2, free, type5}, 0, false, {1, 2, "Start", "Cross"}, 0, true, mixed,
         1, type2_playstation, "Left Right select. Cross edits Free"},
        {"keyboard, game type 2, any scheme", {type1, type2, free, type5}, 0, false, {2, 4, "", "Enter"}, 2, true,
         mixed, 2, keyboard_type2, "Left Right select. Enter edits Free"},
        {"keyboard, game type 0", {type3, type3, type3, type4}, 0, false, {3, 4, "", "Enter"}, 0, true,
         {"Type 3", "Type 3", "Type 3", "Type 4"}, 3, keyboard_type0, "Left Right select. Enter edits Free"},
        {"Nintendo pad, free binding editor: Plus", {free, free, free, free}, 1, true, {1, 3, "+", "A"}, 1, true,
         {"Free", "Free", "Free", "Free"}, 1, {}, "Press Plus to confirm"},
        {"keyboard, free binding editor: Enter", {free, free, free, free}, 1, true, {1, 4, "+", "Z"}, 1, true,
         {"Free", "Free", "Free", "Free"}, 1, {}, "Press Enter to confirm"},
        {"save failed, choosing", {type1, type1, type1, free}, 0, false, {3, 1, "Start", "A", true}, 0, true,
         {"Type 1", "Type 1", "Type 1", "Free"}, 3, free_xbox, "Save failed. Try again"},
        {"save failed, free binding editor", {type1, type1, free, free}, 2, true, {2, 1, "Start", "A", true}, 0, true,
         {"Type 1", "Type 1", "Free", "Free"}, 2, free_xbox, "Save failed. Try again"},
        {"free binding editor on port 2 keeps it when port 1 is used", {free, free, free, free}, 2, true,
         {1, 1, "Menu", "A"}, 0, true, {"Free", "Free", "Free", "Free"}, 2, {}, "Press Menu to confirm"},
        {"game controller type 3 draws nothing", {type1, type1, type1, type1}, 0, false, {0, 1, "Start", "A"}, 3,
         false, {}, 0, {}, ""},
    };
    DrawingGuest guest;
    for (const ViewCase& c : cases) {
        kesvara::FootballControllerEditor& editor = kesvara::football_controller_editor();
        editor.end();
        std::array<kesvara::FootballPortConfig, 4> configs{};
        for (std::size_t p = 0; p < 4; ++p) configs[p].scheme = c.schemes[p];
        ASSERT_TRUE(editor.begin(configs, c.begin_port)) << c.name;
        if (c.open_free) {
            ASSERT_TRUE(editor.open_free()) << c.name;
        }
        platform_state = c.platform;
        for (std::uint32_t p = 0; p < 4; ++p) guest.set_byte(game_types + p, c.game_type);
        PalControllerScreenView view;
        ASSERT_EQ(kesvara::build_pal_controller_screen_view(guest.ram(), fake_sources(), view), c.built) << c.name;
        EXPECT_EQ(platform_state.ensured, 1) << c.name;
        if (!c.built) continue;
        EXPECT_EQ(view.labels, c.labels) << c.name;
        EXPECT_EQ(view.port, c.port) << c.name;
        EXPECT_EQ(view.free_mode, c.open_free) << c.name;
        EXPECT_EQ(view.message, c.message) << c.name;
        const char* const texts[] = {"Pass", "Shoot", "Dash", "Lob", "Through", "One Two", "Curve", "Cursor"};
        for (std::size_t a = 0; a < 8; ++a) {
            EXPECT_EQ(view.rows[a].text, texts[a]) << c.name;
            if (c.glyphs.empty()) continue;
            EXPECT_EQ(view.rows[a].glyph_family, c.glyphs[a].first) << c.name << " row " << a;
            EXPECT_EQ(view.rows[a].glyph, c.glyphs[a].second) << c.name << " row " << a;
        }
    }
    kesvara::football_controller_editor().end();
}

// ---- The drawing ------------------------------------------------------------

constexpr std::uint32_t screen_caller_sp = 0x800A3800u;
using drawing_test::expected_colour;
using drawing_test::texture_word;
using test_support::DrawingRoutines;
using test_support::translated_routine;
const kesvara::PalControllerScreenFunctions screen_functions{
    translated_routine(DrawingRoutines::initialize_sprite), translated_routine(DrawingRoutines::attach_texture),
    translated_routine(DrawingRoutines::draw_sprite), translated_routine(DrawingRoutines::text)};

bool screen_shows = true;
bool asked_lead_in = false;
bool fake_screen_test(std::uint8_t*, bool include_lead_in) {
    asked_lead_in = include_lead_in;
    return screen_shows;
}

const kesvara::PromptArtworkTile* artwork_tile(int family, const std::string& name) {
    for (const auto& g : kesvara::artwork_glyphs)
        if (g.family == family && g.name == name) return &kesvara::artwork_tiles[g.tile];
    return nullptr;
}

class ControllerScreenDraw : public ::testing::Test {
protected:
    ControllerScreenDraw() {
        test_support::controller_screen::prove_controller_screen(guest_, profile_);
        guest_.set_word(texture_word, 0x802D1C24u);
        kesvara::profile_detail::use_pal_controller_screen_profile(&profile_);
        kesvara::controller_screen_detail::use_controller_screen_test(fake_screen_test);
        kesvara::controller_screen_detail::set_configured(true);
        screen_shows = true;
        test_support::hooked_context(ctx_, screen_caller_sp);
    }
    ~ControllerScreenDraw() override {
        kesvara::profile_detail::use_pal_controller_screen_profile(nullptr);
        kesvara::controller_screen_detail::use_controller_screen_test(nullptr);
        kesvara::controller_screen_detail::set_configured(false);
    }

    // Draws and checks everything the drawing changed: the embedded palette
    // and images behind a branch, the sprite and text commands the fake
    // routines appended, the removed rectangles and nothing else.
    void expect_drawn(const PalControllerScreenView& view, const Built& built, bool full) {
        const guest_context kept = ctx_;
        const std::uint32_t head = guest_.head();
        std::vector<std::uint8_t> expected = guest_.snapshot();
        asked_lead_in = false;
        ASSERT_TRUE(kesvara::draw_pal_controller_screen(guest_.ram(), ctx_, view, screen_functions));
        EXPECT_TRUE(asked_lead_in);
        EXPECT_EQ(std::memcmp(&ctx_, &kept, sizeof kept), 0);
        EXPECT_EQ(guest_.word(texture_word), 0x802D1C24u);

        // The lines and glyph rows, computed here.
        std::vector<kesvara::EngineTextLine> lines;
        for (int p = 0; p < 4; ++p) lines.push_back({static_cast<std::int16_t>(87 + 56 * p), 81, view.labels[p], 12, 0});
        std::vector<std::pair<std::size_t, const kesvara::PromptArtworkTile*>> glyph_rows;
        if (full) {
            for (std::size_t i = 0; i < 8; ++i) {
                const kesvara::PalControllerScreenRow& row = view.rows[i];
                const int x0 = i < 4 ? 38 : 176, y0 = 146 + 16 * static_cast<int>(i % 4);
                const std::string text = (view.free_mode && i == view.action ? "Edit " : "") + row.text;
                int gt = 1, gb = 14;
                if (const kesvara::PromptArtworkTile* t = artwork_tile(row.glyph_family, row.glyph)) {
                    glyph_rows.emplace_back(i, t);
                    gt = 16, gb = -1;
                    for (int r = 0; r < 16; ++r)
                        for (int x = 0; x < 16; ++x)
                            if ((*t)[static_cast<std::size_t>(16 * r + x)] != 0) gt = std::min(gt, r), gb = std::max(gb, r);
                } else {
                    lines.push_back({static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0 + 2), row.glyph, 12, 0});
                }
                int tt = 12, tb = -1;
                for (const char c : text) tt = std::min(tt, ink_top(text_code(c))), tb = std::max(tb, ink_bottom(text_code(c)));
                lines.push_back({static_cast<std::int16_t>(x0 + 32), static_cast<std::int16_t>(y0 + (gt + gb - tt - tb + 1) / 2),
                                 text, 12, 0});
            }
            lines.push_back({static_cast<std::int16_t>((320 - 6 * static_cast<int>(view.message.size())) / 2), 216,
                             view.message, 8, 0});
        }

        const std::uint32_t n = static_cast<std::uint32_t>(glyph_rows.size()), target = head + 40 + 128 * n;
        EXPECT_EQ(guest_.word(head), 0xDE010000u);
        EXPECT_EQ(guest_.word(head + 4), target);
        for (std::uint32_t k = 0; k < 16; ++k)
            EXPECT_EQ(guest_.half(head + 8 + 2 * k), k < 13 ? expected_colour(kesvara::artwork_colors[k]) : 0) << k;
        std::vector<std::uint32_t> commands;
        for (std::uint32_t g = 0; g < n; ++g) {
            const auto [i, t] = glyph_rows[g];
            for (std::uint32_t j = 0; j < 128; ++j)
                ASSERT_EQ(guest_.byte(head + 40 + 128 * g + j), ((*t)[2 * j] << 4) | (*t)[2 * j + 1]);
            const std::uint32_t x = i < 4 ? 42 : 180, y = 146 + 16 * static_cast<std::uint32_t>(i % 4);
            commands.insert(commands.end(),
                            {0xE1000000u, static_cast<std::uint32_t>(ctx_.r29) - 0x2E0, 0xE2026008u, 0x00100010u, 0x01000000u, head + 40 + 128 * g,
                             0x90101000u, 0, 0, 0, 0xE300010Fu, 0x04026642u, head + 8, x << 16 | y, 0x3F800000u,
                             0x3F800000u, 0x5B5B5B5Bu, 0});
        }
        const std::vector<std::uint32_t> text_commands = test_support::expected_text_commands(lines);
        commands.insert(commands.end(), text_commands.begin(), text_commands.end());
        const std::uint32_t end = guest_.head();
        ASSERT_EQ(end, target + 4 * commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i)
            EXPECT_EQ(guest_.word(target + 4 * static_cast<std::uint32_t>(i)), commands[i]) << "word " << i;

        // Nothing else changed: the stack the calls borrowed is as it was.
        const std::vector<std::uint8_t> after = guest_.snapshot();
        std::memcpy(expected.data() + (head - 0x80000000u), after.data() + (head - 0x80000000u), end - head);
        std::memcpy(expected.data() + (0x8009E0C8u - 0x80000000u), &end, 4);
        std::memcpy(expected.data() + 0xBDB20, after.data() + 0xBDB20, 12);
        std::vector<std::uint32_t> removed = built.labels;
        if (full) removed.insert(removed.end(), built.content.begin(), built.content.end());
        for (const std::uint32_t at : removed) std::memset(expected.data() + (at - 0x80000000u), 0, 24);
        EXPECT_TRUE(after == expected);
    }

    void expect_untouched(const PalControllerScreenView& view, const char* name) {
        const std::vector<std::uint8_t> before = guest_.snapshot();
        const guest_context kept = ctx_;
        EXPECT_FALSE(kesvara::draw_pal_controller_screen(guest_.ram(), ctx_, view, screen_functions)) << name;
        EXPECT_TRUE(guest_.snapshot() == before) << name;
        EXPECT_EQ(std::memcmp(&ctx_, &kept, sizeof kept), 0) << name;
    }

public:
    DrawingGuest guest_;
    guest_context ctx_;
    kesvara::PalControllerScreenProfile profile_{};
};

TEST_F(ControllerScreenDraw, TheFullPanelIsReplaced) {
    const Built built = build_panel(guest_, {});
    expect_drawn(full_view(), built, true);
}

TEST_F(ControllerScreenDraw, APanelNotRecognisedKeepsItsDiagramAndLosesOnlyThePortLabels) {
    const struct {
        const char* name;
        Panel panel;
        std::uint8_t cursor;
    } cases[] = {
        {"30 content pieces", {8, 48, 30}, 1},  {"60 content pieces", {8, 48, 60}, 0},
        {"29 content pieces", {8, 48, 29}, 1},  {"61 content pieces", {8, 48, 61}, 1},
        {"47 frame pieces", {8, 47, 45}, 1},    {"49 frame pieces", {8, 49, 45}, 1},
        {"no anchor", {8, 48, 45, 0}, 1},       {"cursor state 2", {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Built built = build_panel(guest_, c.panel);
        guest_.set_byte(cursor_states + 1, c.cursor);
        const bool full = c.panel.frames == 48 && c.panel.content >= 30 && c.panel.content <= 60 &&
                          c.panel.anchors == 1 && c.cursor <= 1;
        expect_drawn(full_view(), built, full);
    }
}

TEST_F(ControllerScreenDraw, EveryRefusalLeavesTheFrameUntouched) {
    const PalControllerScreenView good = full_view();
    struct Case {
        const char* name;
        Panel panel;
        std::function<void(ControllerScreenDraw&, PalControllerScreenView&)> change = {};
    };
    const auto flip = [](std::uint32_t address) {
        return [address](ControllerScreenDraw& t, PalControllerScreenView&) {
            t.guest_.set_byte(address, static_cast<std::uint8_t>(t.guest_.byte(address) ^ 0x10));
        };
    };
    const Case cases[] = {
        {"7 port labels", {7}},
        {"9 port labels", {9}},
        {"a second anchor", {8, 48, 45, 2}},
        {"a rectangle cut short at the end", {8, 48, 45, 1, true}},
        {"a row text of 15 characters", {},
         [](ControllerScreenDraw&, PalControllerScreenView& v) { v.rows[2].text = "Throughout"; }},
        {"an empty row text", {}, [](ControllerScreenDraw&, PalControllerScreenView& v) { v.rows[7].text = ""; }},
        {"a row text with a comma", {}, [](ControllerScreenDraw&, PalControllerScreenView& v) { v.rows[0].text = "A,B"; }},
        {"a text glyph of 5 characters", {},
         [](ControllerScreenDraw&, PalControllerScreenView& v) { v.rows[3].glyph = "Qqqqq"; }},
        {"a port label of another form", {}, [](ControllerScreenDraw&, PalControllerScreenView& v) { v.labels[2] = "Type 6"; }},
        {"an empty help line", {}, [](ControllerScreenDraw&, PalControllerScreenView& v) { v.message = ""; }},
        {"a help line of 41 characters", {},
         [](ControllerScreenDraw&, PalControllerScreenView& v) { v.message = std::string(41, 'a'); }},
        {"port 4", {}, [](ControllerScreenDraw&, PalControllerScreenView& v) { v.port = 4; }},
        {"action 8", {}, [](ControllerScreenDraw&, PalControllerScreenView& v) { v.action = 8; }},
        {"the screen is not showing", {}, [](ControllerScreenDraw&, PalControllerScreenView&) { screen_shows = false; }},
        {"not configured", {},
         [](ControllerScreenDraw&, PalControllerScreenView&) { kesvara::controller_screen_detail::set_configured(false); }},
        {"no screen test", {},
         [](ControllerScreenDraw&, PalControllerScreenView&) {
             kesvara::controller_screen_detail::use_controller_screen_test(nullptr);
         }},
        {"another screen record", {},
         [](ControllerScreenDraw& t, PalControllerScreenView&) { t.guest_.set_word(0x8009E02Cu, 0x8013B420u); }},
        {"the high-resolution screen", {},
         [](ControllerScreenDraw& t, PalControllerScreenView&) { t.guest_.set_byte(0x8013B42Au, 1); }},
        {"another screen size", {},
         [](ControllerScreenDraw& t, PalControllerScreenView&) { t.guest_.set_word(0x8013B42Cu, 0x028001E0u); }},
        {"update function changed", {}, flip(0x802C48F4u + 195)},
        {"confirm function changed", {}, flip(0x802C49B8u)},
        {"label texture changed", {}, flip(0x80270140u + 8575)},
        {"overlay data changed", {}, flip(0x802CD8D0u + 100)},
        {"font sheet changed", {}, flip(font + 12287)},
        {"font palette changed", {}, flip(font_palette + 31)},
        {"sprite initialiser changed", {}, flip(0x80008A54u)},
        {"image routine changed", {}, flip(0x80007C2Cu + 99)},
        {"sprite routine changed", {}, flip(0x80041B50u + 2000)},
        {"text routine changed", {}, flip(0x80048660u + 763)},
        {"stack pointer off its eight-byte grid", {},
         [](ControllerScreenDraw& t, PalControllerScreenView&) { t.ctx_.r29 = runtime::sign_extend(screen_caller_sp + 4); }},
        {"stack pointer below the stack", {},
         [](ControllerScreenDraw& t, PalControllerScreenView&) { t.ctx_.r29 = runtime::sign_extend(0x800A08D0u); }},
        {"stack pointer above the stack", {},
         [](ControllerScreenDraw& t, PalControllerScreenView&) { t.ctx_.r29 = runtime::sign_extend(0x800A42E0u); }},
        {"odd registers outside the context", {},
         [](ControllerScreenDraw& t, PalControllerScreenView&) {
             static std::uint32_t elsewhere[2];
             t.ctx_.f_odd = elsewhere;
         }},
        {"no display-list buffer", {},
         [](ControllerScreenDraw& t, PalControllerScreenView&) { t.guest_.set_word(0x800A4AA4u, 0x800D0000u); }},
    };
    const std::vector<std::uint8_t> pristine = guest_.snapshot();
    for (const Case& c : cases) {
        std::memcpy(guest_.rdram(), pristine.data(), pristine.size());
        build_panel(guest_, c.panel);
        guest_.set_byte(0x802D21E1u, 1);
        screen_shows = true;
        kesvara::controller_screen_detail::set_configured(true);
        kesvara::controller_screen_detail::use_controller_screen_test(fake_screen_test);
        test_support::hooked_context(ctx_, screen_caller_sp);
        PalControllerScreenView view = good;
        if (c.change) c.change(*this, view);
        expect_untouched(view, c.name);
    }
    // The missing routines and guest memory of another size.
    std::memcpy(guest_.rdram(), pristine.data(), pristine.size());
    test_support::hooked_context(ctx_, screen_caller_sp);
    kesvara::controller_screen_detail::set_configured(true);
    kesvara::controller_screen_detail::use_controller_screen_test(fake_screen_test);
    screen_shows = true;
    build_panel(guest_, {});
    for (int missing = 0; missing < 4; ++missing) {
        kesvara::PalControllerScreenFunctions f = screen_functions;
        (missing == 0 ? f.initialize_sprite : missing == 1 ? f.attach_sprite_image : missing == 2 ? f.draw_sprite : f.draw_text) =
            nullptr;
        const std::vector<std::uint8_t> before = guest_.snapshot();
        EXPECT_FALSE(kesvara::draw_pal_controller_screen(guest_.ram(), ctx_, good, f)) << missing;
        EXPECT_TRUE(guest_.snapshot() == before);
    }
    EXPECT_FALSE(kesvara::draw_pal_controller_screen(guest_.ram().first(kesvara::guest_ram_bytes - 4), ctx_, good,
                                                     screen_functions));
}

TEST_F(ControllerScreenDraw, FourteenCharacterRowsAndTheLowestStackPointerDraw) {
    PalControllerScreenView view = full_view();
    view.rows[2].text = "Throughou";  // "Edit Throughou": 14
    view.rows[6].text = "Fourteen chars";
    view.rows[3].glyph = "Qqqq";
    expect_drawn(view, build_panel(guest_, {}), true);
    ctx_.r29 = runtime::sign_extend(0x800A08D8u);  // the lowest stack pointer with room below it
    expect_drawn(view, build_panel(guest_, {}), true);
}

TEST_F(ControllerScreenDraw, TheListNeedsRoomForEveryLineAndCharacter) {
    const PalControllerScreenView view = full_view();
    // Lines: 4 labels, 8 rows, one text glyph, the help line.
    std::uint64_t characters = 0, lines = 14;
    for (const std::string& l : view.labels) characters += l.size();
    for (const auto& row : view.rows) characters += row.text.size();
    characters += 5 + 2 + view.message.size();  // "Edit ", the text glyph "Qq"
    const std::uint64_t room = 5160 + 128 * characters + 256 * lines;
    const std::uint32_t end = DrawingGuest::buffer + 0x10008u;
    for (const bool enough : {false, true}) {
        SCOPED_TRACE(enough ? "exactly enough room" : "one command short");
        const Built built = build_panel(guest_, {});
        const std::uint32_t written = guest_.head();
        const std::uint32_t head = end - static_cast<std::uint32_t>(room) + (enough ? 0 : 8);
        ASSERT_GT(head, written);
        guest_.head(head);
        if (enough) expect_drawn(view, built, true);
        else expect_untouched(view, "one command short");
    }
}

// The view built from the editor and drawn: the selected port's rows reach
// the list; a game controller type of 3 leaves the game's screen as it is.
TEST_F(ControllerScreenDraw, TheEditorsViewIsDrawnUnlessTheGameTypeIsUnknown) {
    kesvara::FootballControllerEditor& editor = kesvara::football_controller_editor();
    editor.end();
    std::array<kesvara::FootballPortConfig, 4> configs{};
    configs[1].scheme = ControllerScheme::type2;
    ASSERT_TRUE(editor.begin(configs, 0));
    platform_state = {1, 2, "Start", "Cross"};
    const Built built = build_panel(guest_, {});
    for (const std::uint8_t type : {std::uint8_t{3}, std::uint8_t{255}}) {
        guest_.set_byte(game_types + 1, type);
        const std::vector<std::uint8_t> before = guest_.snapshot();
        EXPECT_FALSE(kesvara::draw_pal_football_controller(guest_.ram(), ctx_, fake_sources(), screen_functions)) << int{type};
        EXPECT_TRUE(guest_.snapshot() == before);
    }
    guest_.set_byte(game_types + 1, 2);
    PalControllerScreenView view;
    ASSERT_TRUE(kesvara::build_pal_controller_screen_view(guest_.ram(), fake_sources(), view));
    const std::vector<std::uint8_t> start = guest_.snapshot();
    EXPECT_TRUE(kesvara::draw_pal_football_controller(guest_.ram(), ctx_, fake_sources(), screen_functions));
    const std::vector<std::uint8_t> through_editor = guest_.snapshot();
    std::memcpy(guest_.rdram(), start.data(), start.size());
    expect_drawn(view, built, true);
    EXPECT_TRUE(guest_.snapshot() == through_editor);
    editor.end();
}

}  // namespace
