/*
 * Builds a synthetic guest memory scene, runs TextureGuard over its sprites and compares the
 * answers with fixed tables. One test asks only which port a sprite belongs to. Most of the others
 * go through one helper that makes a new guard for each draw and checks that guest memory stays
 * untouched, then read status, kind, texts and icons from the result. Throughout, status 2 comes
 * with an accepted overlay and status 3 with a refusal. Scenes keep their changes between draws of
 * the same test, so the order of the steps matters there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "prompt_screen_scene.hpp"

namespace kesvara::prompt_detail {
namespace {

using namespace prompt_test;

using Start = std::array<PromptGlyphRequest, 2>;
using Field = std::array<PromptGlyphRequest, 4>;
using Three = std::array<PromptGlyphRequest, 3>;

// Finds the first and last row with a visible pixel in a glyph's 16 by 16 tile, from which the
// icon tests derive the expected height. An unknown name gives {16, -1}, the same as a blank tile.
std::pair<int, int> rows_of(std::uint8_t family, std::string_view name) {
    for (const auto& row : artwork_glyphs)
        if (row.family == family && row.name == name) {
            // Both start outside the rows 0 to 15, so the first nonzero pixel sets them both.
            int top = 16, bottom = -1;
            // Pixels are stored row by row: pixel 37 lies in row 37 / 16 = 2.
            for (int p = 0; p < 256; ++p)
                if (artwork_tiles[row.tile][p] != 0) top = std::min(top, p / 16), bottom = std::max(bottom, p / 16);
            return {top, bottom};
        }
    return {16, -1};
}

// Checks one text of a result; the text itself labels the failures of position and size.
void expect_text(const PromptSpriteResult& r, int i, int x, int y, const std::string& text, int size) {
    // Keeps the reads below within the filled texts. A failure leaves only this helper and not the
    // calling test, so callers that loop over a list assert the count themselves.
    ASSERT_LT(i, r.text_count);
    EXPECT_EQ(r.texts[i].x, x) << text;
    EXPECT_EQ(r.texts[i].y, y) << text;
    EXPECT_EQ(r.texts[i].text, text);
    EXPECT_EQ(r.texts[i].size, size) << text;
}

// Each case changes one scene and states the port expected for one sprite. Handicap, replay and
// field start take the fallback port, while the pause sprite reads its port from memory.
TEST(PromptSpritePort, FollowsTheProvenScreen) {
    // An empty fallback means that the caller offers no port; an empty port means that the guard
    // must give none.
    struct Case {
        const char* what;
        std::function<void(ScreenScene&)> change;
        std::uint32_t sprite;
        std::optional<std::uint32_t> fallback;
        std::optional<std::uint32_t> port;
    };
    // Returns a change that points the pause sprite's list word, at offset 48, to another display
    // list.
    const auto set_list = [](std::uint32_t list) { return [list](ScreenScene& s) { s.word(pause_sprite + 48, kseg0(list)); }; };
    // The accepted screens are paired with copies that differ in a single byte or word, so a
    // refusal can be traced to that one change. For the pause sprite a fallback of 3 still gives
    // 1, and where the proof fails the fallback is not used in its place.
    const Case cases[] = {
        {"handicap", [](ScreenScene& s) { s.handicap_screen(); }, handicap_sprite, 2, 2},
        {"handicap without fallback", [](ScreenScene& s) { s.handicap_screen(); }, handicap_sprite, std::nullopt, std::nullopt},
        {"handicap fallback 4", [](ScreenScene& s) { s.handicap_screen(); }, handicap_sprite, 4, std::nullopt},
        {"handicap list byte", [](ScreenScene& s) { s.handicap_screen(), s.byte(0x2AAFC0 + 23, 0); }, handicap_sprite, 2, std::nullopt},
        {"replay", [](ScreenScene&) {}, 0x13E204, 1, 1},
        {"replay without fallback", [](ScreenScene&) {}, 0x13E0D8, std::nullopt, std::nullopt},
        {"replay block byte", [](ScreenScene& s) { s.byte(0x1E7E58 + 407, 0); }, 0x13E1C8, 1, std::nullopt},
        {"pause: player 2", [](ScreenScene&) {}, pause_sprite, std::nullopt, 1},
        {"pause: player 2 over the fallback", [](ScreenScene&) {}, pause_sprite, 3, 1},
        {"pause: player 0", [](ScreenScene& s) { s.byte(0x12DE37, 0); }, pause_sprite, 3, std::nullopt},
        {"pause: player 5", [](ScreenScene& s) { s.byte(0x12DE37, 5); }, pause_sprite, 3, std::nullopt},
        {"pause list byte", [](ScreenScene& s) { s.byte(0x25EA00 + 119, 0); }, pause_sprite, 3, std::nullopt},
        {"pause image byte", [](ScreenScene& s) { s.byte(pause_image, 0); }, pause_sprite, 3, std::nullopt},
        {"pause font byte", [](ScreenScene& s) { s.byte(font_image + 0x2FFF, 0); }, pause_sprite, 3, std::nullopt},
        {"pause off the origin", [](ScreenScene& s) { s.half(pause_sprite + 32, 1); }, pause_sprite, 3, std::nullopt},
        {"set-play 1", set_list(0x25EEA4), pause_sprite, std::nullopt, 1},
        {"set-play 4", set_list(0x25FBAC), pause_sprite, std::nullopt, 1},
        {"set-play list byte", [&](ScreenScene& s) { set_list(0x260230)(s), s.byte(0x260230, 0); }, pause_sprite, 0, std::nullopt},
        {"pause, high resolution", [](ScreenScene& s) { s.high_resolution(true); }, pause_sprite, std::nullopt, 1},
        {"pause, high resolution code byte", [](ScreenScene& s) { s.high_resolution(true), s.byte(0x49158, 0); }, pause_sprite, std::nullopt, std::nullopt},
        {"pause, high resolution wrong mark", [](ScreenScene& s) { s.high_resolution(false); }, pause_sprite, std::nullopt, std::nullopt},
        {"field start", [](ScreenScene&) {}, start_sprite, 3, 3},
        {"field start without fallback", [](ScreenScene&) {}, start_sprite, std::nullopt, std::nullopt},
        {"field start, high resolution", [](ScreenScene& s) { s.high_resolution(false); }, start_sprite, 2, 2},
        {"field start, high resolution elsewhere", [](ScreenScene& s) {
             // In high resolution the field start sprite is accepted at its own address only: the
             // same 56 bytes copied elsewhere give no port.
             s.high_resolution(false);
             for (std::uint32_t i = 0; i < 56; ++i) s.byte(0x13CF60 + i, s.byte(start_sprite + i));
         }, 0x13CF60, 2, std::nullopt},
        {"field start, low resolution elsewhere", [](ScreenScene& s) {
             // The same copy without high resolution is accepted and gives the fallback 2, so here
             // the address is not part of the proof.
             for (std::uint32_t i = 0; i < 56; ++i) s.byte(0x13CF60 + i, s.byte(start_sprite + i));
         }, 0x13CF60, 2, 2},
        {"not a prompt", [](ScreenScene&) {}, sprite, 2, std::nullopt},
        {"outside memory", [](ScreenScene&) {}, 0x7FFFF0, 2, std::nullopt},
    };
    // A fresh scene for each case keeps one case's change out of the next.
    for (const Case& c : cases) {
        ScreenScene scene;
        c.change(scene);
        const TextureGuard guard(scene.layout, scene.fixed);
        // Addresses arrive as sign-extended 64-bit registers: 0x13E204 becomes 0xFFFFFFFF8013E204.
        EXPECT_EQ(guard.sprite_port(scene.rdram(), 0xFFFFFFFF80000000ull | c.sprite, c.fallback), c.port) << c.what;
    }
    ScreenScene scene;
    const TextureGuard guard(scene.layout, scene.fixed);
    // Null memory must yield no port, even for a known sprite with a fallback.
    EXPECT_EQ(guard.sprite_port(nullptr, kseg0(pause_sprite), 1), std::nullopt);
    // Without fixed digests nothing they prove is recognised.
    scene.handicap_screen();
    const TextureGuard unproven(scene.layout, {});
    EXPECT_EQ(unproven.sprite_port(scene.rdram(), kseg0(handicap_sprite), 2), std::nullopt);
    // The answer is 1 and not the fallback 2, so the pause screen is still recognised from memory
    // without the fixed digests.
    EXPECT_EQ(unproven.sprite_port(scene.rdram(), kseg0(pause_sprite), 2), 1);
}

// Runs one full preparation with a new guard, so nothing proven in an earlier draw can help this
// one. A null field, extra or three means that the caller has no such request.
PromptSpriteResult show(ScreenScene& scene, std::uint32_t sprite_at, const Start& start, const Field* field,
                        const PromptGlyphRequest* extra, const Three* three) {
    TextureGuard guard(scene.layout, scene.fixed);
    // A full copy of guest memory, compared after the draw, because preparing an overlay must not
    // write to the guest.
    const auto before = scene.memory;
    // The quick test before the preparation lets every recognised sprite through.
    guard.use_base(scene.rdram());  // as the preparation does first
    const bool may = guard.may_be_prompt(scene.rdram(), kseg0(sprite_at));
    auto result = guard.prepare_impl(scene.rdram(), kseg0(sprite_at), start, field, extra, three);
    // Only one direction is checked: a sprite turned away by the quick test must also get status 0
    // and kind 0 from the preparation. The quick test may let through sprites that are refused
    // later.
    if (!may) EXPECT_TRUE(result.status == 0 && result.kind == 0) << int(result.status) << " " << int(result.kind);
    EXPECT_EQ(scene.memory, before);
    return result;
}

// The last value of a request is its port. Most tests below vary it to provoke a refusal.
const Start start_ab{{{1, "A", 1}, {1, "B", 1}}};
const Field field_1{{{1, "X", 1}, {1, "Y", 1}, {1, "LB", 1}, {1, "RB", 1}}};

// The overlay needs the extra request although its name appears in neither text: the last draw
// leaves it out and is refused.
TEST(PromptOverlays, HandicapScreen) {
    ScreenScene scene;
    scene.handicap_screen();
    const PromptGlyphRequest extra{1, "Menu", 1};
    const Three three{{{1, "LB", 1}, {1, "RB", 1}, {1, "A", 1}}};
    auto r = show(scene, handicap_sprite, start_ab, nullptr, &extra, &three);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.kind, 5);
    ASSERT_EQ(r.text_count, 2);
    expect_text(r, 0, 21, 217, "LB RB", 12);
    expect_text(r, 1, 288, 217, "A", 12);
    // Two ports within one set of requests refuse the overlay, while the kind still names the
    // screen.
    const Three other_port{{{1, "LB", 1}, {1, "RB", 2}, {1, "A", 1}}};
    r = show(scene, handicap_sprite, start_ab, nullptr, &extra, &other_port);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.kind, 5);
    r = show(scene, handicap_sprite, start_ab, nullptr, nullptr, &three);
    EXPECT_EQ(r.status, 3);
}

// Three replay sprites take different requests: the first shows the extra name alone, the second
// needs the three, and the third fills seven texts.
TEST(PromptOverlays, ReplayScreens) {
    ScreenScene scene;
    const PromptGlyphRequest enter{4, "Return", 1};
    auto r = show(scene, 0x13E0D8, start_ab, &field_1, &enter, nullptr);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.kind, 0);
    ASSERT_EQ(r.text_count, 1);
    expect_text(r, 0, 246, 15, "Return", 8);

    const Three three{{{1, "LB", 1}, {1, "RB", 1}, {1, "LT", 1}}};
    r = show(scene, 0x13E204, start_ab, &field_1, &enter, &three);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.text_count, 2);
    expect_text(r, 0, 44, 13, "LT", 8);
    expect_text(r, 1, 44, 33, "RB", 8);

    // "Move" comes from no request, it is the overlay's own word; X and Y come from the field
    // requests.
    r = show(scene, 0x13E1C8, start_ab, &field_1, &enter, &three);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.text_count, 7);
    expect_text(r, 0, 71, 16, "A", 8);
    expect_text(r, 1, 71, 24, "B", 8);
    expect_text(r, 2, 44, 23, "Move", 8);
    expect_text(r, 3, 116, 22, "X", 8);
    expect_text(r, 4, 140, 22, "Y", 8);
    expect_text(r, 5, 128, 13, "LB", 8);
    expect_text(r, 6, 128, 31, "RB", 8);
    // One field request of port 0 among requests of port 1 is enough to refuse.
    Field other = field_1;
    other[3].port = 0;
    r = show(scene, 0x13E1C8, start_ab, &other, &enter, &three);
    EXPECT_EQ(r.status, 3);

    // The requests are the ones accepted above, so only the changed byte can cause this refusal.
    // It comes last because the scene keeps the change.
    scene.byte(0x25BCA0, 0xEE);
    r = show(scene, 0x13E1C8, start_ab, &field_1, &enter, &three);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.kind, 0);
}

// Of the three requests only LB and B are shown here; A appears in no text of the pause or
// set-play screens.
TEST(PromptOverlays, PauseAndSetPlayScreens) {
    ScreenScene scene;
    const Three three{{{1, "A", 1}, {1, "LB", 1}, {1, "B", 1}}};
    auto r = show(scene, pause_sprite, start_ab, &field_1, nullptr, &three);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.kind, 7);
    ASSERT_EQ(r.text_count, 4);
    expect_text(r, 0, 123, 191, "LB", 8);
    expect_text(r, 1, 126, 199, "B", 8);
    expect_text(r, 2, 74, 207, "1 2 Pass Button", 8);
    expect_text(r, 3, 86, 215, "T Pass Button", 8);
    // The pausing player is port 1: a request of another port refuses.
    const Three port_0{{{1, "A", 1}, {1, "LB", 0}, {1, "B", 1}}};
    r = show(scene, pause_sprite, start_ab, &field_1, nullptr, &port_0);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.kind, 7);

    // A display list and the texts expected for it, in the order the guard returns them.
    struct SetPlay {
        std::uint32_t list;
        std::vector<std::tuple<int, int, std::string>> texts;
    };
    const SetPlay screens[] = {
        {0x25EEA4, {{38, 191, "LB"}, {41, 199, "B"}, {34, 206, "1 2 Pass"}, {38, 215, "T Pass"}, {146, 199, "Dash"}, {218, 191, "LB"}}},
        {0x25F384, {{41, 191, "B"}, {35, 199, "1 2 Pass"}, {38, 207, "T Pass"}, {218, 191, "LB"}, {166, 207, "Dash"}}},
        {0x25F84C, {{56, 191, "LB"}, {59, 199, "B"}, {45, 206, "1 2 Pass"}, {48, 215, "T Pass"}, {198, 199, "Dash"}}},
        {0x25FBAC, {{128, 191, "LB"}, {120, 207, "T Pass"}}},
        {0x260230, {{116, 194, "B"}, {101, 203, "1 2 Pass"}, {109, 212, "T Pass"}}},
    };
    // The scene is reused safely because each turn overwrites the one word that differs.
    for (const SetPlay& s : screens) {
        scene.word(pause_sprite + 48, kseg0(s.list));
        r = show(scene, pause_sprite, start_ab, &field_1, nullptr, &three);
        EXPECT_EQ(r.status, 2) << std::hex << s.list;
        // Stops the whole test on a wrong count, before the loop pairs texts that do not belong
        // together.
        ASSERT_EQ(r.text_count, s.texts.size());
        for (std::size_t i = 0; i < s.texts.size(); ++i)
            expect_text(r, int(i), std::get<0>(s.texts[i]), std::get<1>(s.texts[i]), std::get<2>(s.texts[i]), 8);
    }
}

// Long names are shortened to fit, "Microphone" to "Mic" and "Left trigger" to "LT". A name
// without a short word, or a request of port 4, is refused with the kind unchanged.
TEST(PromptOverlays, FieldStartShowsTheStartWord) {
    struct Case {
        PromptGlyphRequest extra;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{4, "Return", 1}, "Return"}, {{2, "Microphone", 1}, "Mic"}, {{1, "Left trigger", 1}, "LT"},
        {{1, "Menu", 1}, "Menu"},     {{1, "D-pad up", 1}, std::nullopt}, {{1, "Menu", 4}, std::nullopt},
    };
    for (const Case& c : cases) {
        ScreenScene scene;
        const auto r = show(scene, start_sprite, start_ab, &field_1, &c.extra, nullptr);
        EXPECT_EQ(r.kind, 6);
        EXPECT_EQ(r.status, c.text ? 2 : 3) << c.extra.name;
        if (c.text) {
            // Centres the word in a 48-pixel box that starts at 116, with 6 pixels per letter:
            // "Return" takes 36, leaves 12 and starts at 122; "LT" takes 12 and starts at 134.
            expect_text(r, 0, 116 + (48 - 6 * int(c.text->size())) / 2, 17, *c.text, 12);
        }
    }
}

TEST(PromptOverlays, AFontProvenOnceIsProvenAgainByItsBytes) {
    // One guard over several draws: a changed font byte refuses the overlay
    // although the font was proven before, and its return is accepted again.
    ScreenScene scene;
    // Held across all draws on purpose: the show helper makes a new guard each time and could
    // never meet an earlier proof.
    kesvara::prompt_detail::TextureGuard guard(scene.layout, scene.fixed);
    const PromptGlyphRequest enter{4, "Return", 1};
    const auto draw = [&] {
        return guard.prepare_sprite(scene.rdram(), kseg0(start_sprite), start_ab, field_1, enter, std::nullopt).status;
    };
    EXPECT_EQ(draw(), 2);
    EXPECT_EQ(draw(), 2);
    // The first, an inner and the last byte, so that a repeated check covering only part of the
    // font would fail here.
    for (std::uint32_t at : {font_image, font_image + 0x1801, font_image + font_size - 1}) {
        const std::uint8_t kept = scene.byte(at);
        // Flipping one bit always gives a value different from the kept one, whatever the font
        // holds there.
        scene.byte(at, kept ^ 0x10);
        EXPECT_EQ(draw(), 3) << at;
        // Restored before the next position, so each refusal comes from a single changed byte.
        scene.byte(at, kept);
        EXPECT_EQ(draw(), 2) << at;
    }
}

// Icons alternate between A and B. The screen changes to texts as a whole when one of its requests
// has no icon to use.
TEST(PromptOverlays, RegionScreensGiveIconsOrTexts) {
    ScreenScene scene;
    const Three three{{{1, "A", 0}, {1, "LB", 0}, {1, "B", 0}}};
    auto r = show(scene, region_sprite, start_ab, &field_1, nullptr, &three);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.kind, 5);
    ASSERT_EQ(r.icon_count, 4);
    const int xs[4] = {44, 128, 179, 263};
    for (int i = 0; i < 4; ++i) {
        const std::string_view name = i % 2 == 0 ? "A" : "B";
        const auto [top, bottom] = rows_of(1, name);
        EXPECT_EQ(r.icons[i].x, xs[i]);
        // Centres the visible rows, not the tile, around 58.5: a glyph with rows 2 to 13 gets (117
        // - 15) / 2 = 51 and so covers 53 to 64.
        EXPECT_EQ(r.icons[i].y, (117 - top - bottom) / 2);
        EXPECT_EQ(r.icons[i].name, name);
        EXPECT_EQ(r.icons[i].width, 16);
    }
    // Screen B: entry index + 1 with the second list.
    scene.word(region_sprite + 48, kseg0(0x2AE8DC));
    scene.word(region_sprite + 20, kseg0(0x104000 + 12 * 120));
    r = show(scene, region_sprite, start_ab, &field_1, nullptr, &three);
    ASSERT_EQ(r.icon_count, 2);
    EXPECT_EQ(r.icons[0].x, 101);
    EXPECT_EQ(r.icons[1].x, 184);
    // "Paddle 1" is shown as the text "P1", and B then becomes a text as well, so icons and texts
    // are not mixed.
    const Three paddle{{{1, "Paddle 1", 0}, {1, "LB", 0}, {1, "B", 0}}};
    r = show(scene, region_sprite, start_ab, &field_1, nullptr, &paddle);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.icon_count, 0);
    ASSERT_EQ(r.text_count, 2);
    // Texts are centred in the 16-pixel space of the icon at 6 pixels per letter: "P1" is moved by
    // (16 - 12) / 2 = 2 and "B" by (16 - 6) / 2 = 5.
    expect_text(r, 0, 101 + 2, 60, "P1", 12);
    expect_text(r, 1, 184 + 5, 60, "B", 12);
    EXPECT_EQ(r.texts[0].style, 4);
    const Three port_1{{{1, "A", 1}, {1, "LB", 0}, {1, "B", 0}}};
    EXPECT_EQ(show(scene, region_sprite, start_ab, &field_1, nullptr, &port_1).status, 3);
    // These requests were accepted with this same list above, so the refusal follows from this
    // byte alone.
    scene.byte(0x12DE56, 0);
    EXPECT_EQ(show(scene, region_sprite, start_ab, &field_1, nullptr, &three).status, 3);
}

// The four field requests repeat over eight icons, so icon 5 carries the name of request 1.
TEST(PromptOverlays, TeamDirectionIcons) {
    ScreenScene scene;
    const Field field{{{1, "X", 0}, {1, "Y", 0}, {1, "LB", 0}, {1, "RB", 0}}};
    auto r = show(scene, team_sprite, start_ab, &field, nullptr, nullptr);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.kind, 3);
    ASSERT_EQ(r.icon_count, 8);
    for (int i = 0; i < 8; ++i) {
        const auto& request = field[i % 4];
        EXPECT_EQ(r.icons[i].name, request.name) << i;
        // Only the entries 3 to 6 get 16-pixel icons at new places, the first two from base 44 and
        // the others from base 229.
        if (i >= 3 && i <= 6) {
            const int base = i < 5 ? 44 : 229;
            const auto [top, bottom] = rows_of(1, request.name);
            EXPECT_EQ(r.icons[i].x, i % 4 != 0 ? base + 44 : base - 19) << i;
            // The visible rows are centred around 201.5: rows 2 to 13 give (403 - 15) / 2 = 194.
            EXPECT_EQ(r.icons[i].y, (403 - top - bottom) / 2) << i;
            EXPECT_EQ(r.icons[i].width, 16) << i;
        } else {
            // The outer entries keep a plain 12-pixel row: icon 2 stands at 70, 102 and icon 7 at
            // 220, 107.
            EXPECT_EQ(r.icons[i].x, 10 + 30 * i) << i;
            EXPECT_EQ(r.icons[i].y, 100 + i) << i;
            EXPECT_EQ(r.icons[i].width, 12) << i;
        }
    }
    // The two-entry list: 16-pixel icons around base 82.
    scene.word(team_sprite + 48, kseg0(0x2AEA80));
    r = show(scene, team_sprite, start_ab, &field, nullptr, nullptr);
    ASSERT_EQ(r.icon_count, 2);
    // The offsets from base 82 are -19 and +44, which gives 63 and 126.
    EXPECT_EQ(r.icons[0].x, 63);
    EXPECT_EQ(r.icons[1].x, 126);
    // A request of port 1 leaves the strip's refusal.
    Field port_1 = field;
    // One wrong port empties the whole strip instead of dropping a single icon.
    port_1[1].port = 1;
    r = show(scene, team_sprite, start_ab, &port_1, nullptr, nullptr);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.icon_count, 0);
}

}  // namespace
}  // namespace kesvara::prompt_detail
