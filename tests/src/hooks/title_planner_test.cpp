// The title prompt's two steps over the prompts library's own text guard and
// title plan: a synthetic title screen (model, object tree, font sheet and
// the frame's twenty glyph calls) in the drawing guest, proven against the
// digests of its own bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/prompt_text.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/title_prompt.hpp"
#include "kesvara/title_prompt_planner.hpp"
#include "src/prompts/prompt_text_scene.hpp"
#include "support/drawing_guest.hpp"
#include "support/recording_drawing_routines.hpp"
#include "title_game.hpp"

namespace {

using prompt_text_test::TitleScene;
using test_support::DrawingGuest;
using test_support::seen;

// The digests the planner under test proves against: the scene's own.
const kesvara::prompt_detail::TitlePromptDigests* scene_digests = nullptr;
std::optional<kesvara::TitlePromptPlan> scene_plan(std::span<const std::uint8_t> ram, std::uint32_t start,
                                                   std::uint32_t end, std::string_view label) {
    return kesvara::prompt_detail::plan_pal_title_prompt(ram, start, end, label, *scene_digests);
}
bool scene_suppress(std::span<std::uint8_t> ram, const kesvara::TitlePromptPlan& plan) {
    return kesvara::prompt_detail::suppress_pal_title_prompt(ram, plan, *scene_digests);
}

// The title screen written into the drawing guest; the screen record stays
// the drawing guest's (it is a 320 x 240 one, as the plan asks).
struct Screen {
    TitleScene scene;
    DrawingGuest guest;
    guest_context ctx;
    std::string label = kesvara::platform::prompt(0, kesvara::platform::Action::start).label;

    Screen() {
        title_game::register_game();
        const std::vector<std::uint8_t> stack = guest.bytes(0x800A0000u, 0x4400);
        std::memcpy(guest.rdram(), scene.memory.data(), scene.memory.bytes.size());
        guest.put(0x800A0000u, stack);
        guest.set_word(0x8009E02Cu, DrawingGuest::screen);
        guest.set_byte(DrawingGuest::screen + 0x12, 0);
        guest.set_word(DrawingGuest::screen + 0x14, 0x014000F0u);
        guest.set_word(DrawingGuest::screen + 0x18, 0x802E2000u);
        test_support::hooked_context(ctx, 0x800A3000u);
        scene_digests = &scene.digests;
        kesvara::install_title_prompt_planner(kesvara::title_detail::planner_over<scene_plan, scene_suppress>());
        seen.clear();
    }
    ~Screen() { kesvara::install_title_prompt_planner({}); }
    void adapt() { kesvara::adapt_physical_title_model(guest.rdram(), &ctx); }
};

TEST(TitlePlanner, DrawsThePlannedLineThenBlanksExactlyTheTwentyCalls) {
    Screen s;
    const std::string text = "PRESS " + s.label;
    ASSERT_LE(s.label.size(), 22u);
    const std::uint32_t head = s.guest.head();
    const std::vector<std::uint8_t> list_before = s.guest.bytes(s.scene.start, s.scene.end - s.scene.start);
    s.adapt();
    EXPECT_EQ(seen, std::vector<std::string>{test_support::format("line %d,164 size 12 %s",
                                                                  int((320 - 6 * text.size()) >> 1), text.c_str())});
    EXPECT_GT(s.guest.head(), head);  // the line's commands follow the frame's
    std::vector<std::uint8_t> expected = list_before;
    for (std::uint32_t at : s.scene.quads) std::fill_n(expected.begin() + (at - s.scene.start), 8, 0);
    EXPECT_EQ(s.guest.bytes(s.scene.start, s.scene.end - s.scene.start), expected);

    // The next frame's list holds no glyph call: nothing is planned or drawn.
    seen.clear();
    const auto after = base::sha256(s.guest.ram());
    s.adapt();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(base::sha256(s.guest.ram()), after);
}

TEST(TitlePlanner, AScreenThatIsNotTheProvenTitleIsLeftAsTheGameDrawsIt) {
    const std::pair<const char*, std::function<void(Screen&)>> cases[] = {
        {"a model byte", [](Screen& s) { s.guest.set_byte(prompt_text_test::model + 3, 0x5A); }},
        {"a font byte", [](Screen& s) { s.guest.set_byte(0x80352800u, s.guest.byte(0x80352800u) ^ 1); }},
        {"nineteen calls", [](Screen& s) { s.guest.set_word(s.scene.quads[7], 0xE7000000u); }},
        {"another title state", [](Screen& s) { s.guest.set_word(0x800BE944u, 3); }},
        {"the write position before the last call",
         [](Screen& s) { s.guest.head(s.scene.quads[19]); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        Screen s;
        change(s);
        const auto before = base::sha256(s.guest.ram());
        s.adapt();
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(base::sha256(s.guest.ram()), before);
    }
}

// The planner the hooks' start-up installs goes to the text guard and to the
// title plan over the compiled profile.
TEST(TitlePlanner, TheHooksStartUpInstallsThePortsPlanner) {
    Screen s;
    kesvara::install_port_hooks();
    // The compiled profile of a build without the game holds no title digest:
    // the same screen is not proven and the model keeps its prompt.
    const auto before = base::sha256(s.guest.ram());
    s.adapt();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(base::sha256(s.guest.ram()), before);

    // The start text goes through the installed text guard.
    kesvara::configure_title_prompt({0x9AB98u, 1, {'P', 'R', 'E', 'S', 'S', ' ', 'S', 'T', 'A', 'R', 'T', '\0'}});
    s.guest.put(0x8009AB98u, std::vector<std::uint8_t>{'P', 'R', 'E', 'S', 'S', ' ', 'S', 'T', 'A', 'R', 'T', 0});
    std::string upper;
    for (char c : s.label) upper += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    std::string expected = (upper.size() <= 5 ? "PRESS " : "") + upper;
    ASSERT_LE(expected.size(), 11u);
    expected.resize(12, '\0');
    s.ctx.r4 = 1;
    s.ctx.r5 = runtime::sign_extend(0x8009AB98u);
    kesvara::register_physical_title(s.guest.rdram(), &s.ctx);
    const std::vector<std::uint8_t> text = s.guest.bytes(0x8009AB98u, 12);
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);
    kesvara::install_title_prompt_planner({});
}

}  // namespace
