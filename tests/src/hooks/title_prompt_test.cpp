/*
 * Drives the title prompt's hooks over a fake guest RAM, with the planner and the game's own
 * routine replaced by functions that log to one shared list. A title fixture arms the guest words
 * the planner looks at, and a test then runs the adapting hook and compares the call log, the
 * drawn lines and the RAM. The order under test is plan, draw, then suppress, so the model's quads
 * are blanked after the label is on screen. Where a step refuses, the RAM must come back byte for
 * byte as it was.
 */
#include "kesvara/title_prompt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/game_profile.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/startup_loading.hpp"
#include "support/drawing_guest.hpp"
#include "support/recording_drawing_routines.hpp"
#include "title_game.hpp"

namespace {

using test_support::DrawingGuest;
using test_support::seen;

std::vector<std::string> calls;  // the stand-in planner's and the game routine's calls

// Logs the low 32 bits of a0 and a1, so a sign-extended 0xFFFFFFFF80123450 appears as 80123450.
void start_prompt_routine(std::uint8_t*, guest_context* ctx) {
    calls.push_back(test_support::format("game %08x %08x", static_cast<std::uint32_t>(ctx->r4),
                                         static_cast<std::uint32_t>(ctx->r5)));
}

// A stand-in of the title-prompt planner: it plans the label at (40, 200)
// as long as guest word 0x80200000 is 1, and blanks 8 bytes at 0x80200008
// when it plans the same again.
std::string planned_label;
bool plan(std::span<const std::uint8_t> ram, std::uint32_t first, std::uint32_t head, const std::string& label,
          kesvara::TitlePromptPlacement& placement) {
    // Logged before the test of the guest word, so a refused plan still counts as one call; the
    // "no plan" case relies on this.
    calls.push_back(test_support::format("plan %08x %08x %s", first, head, label.c_str()));
    if (kesvara::span_word(ram, 0x80200000u) != 1) return false;
    planned_label = label;
    placement = {40, 200, label};
    return true;
}
bool suppress(std::span<std::uint8_t> ram) {
    calls.push_back("suppress");
    // Reads the same word as the plan did, so a change between the two calls makes this return
    // false with nothing blanked.
    if (kesvara::span_word(ram, 0x80200000u) != 1) return false;
    kesvara::set_span_word(ram, 0x80200008u, 0);
    kesvara::set_span_word(ram, 0x8020000Cu, 0);
    return true;
}
bool prepare(std::span<std::uint8_t>, std::uint64_t a0, std::uint64_t a1, const std::string& label) {
    // Logs all 64 bits of both registers, which shows whether the hook passed them on
    // sign-extended.
    calls.push_back(test_support::format("prepare %016llx %016llx %s", static_cast<unsigned long long>(a0),
                                         static_cast<unsigned long long>(a1), label.c_str()));
    return true;
}

// Sets up one title screen for a test. The planner, the game routine and the two logs are shared
// by the whole program, so the constructor installs and empties them and the destructor takes the
// planner and routine out again.
struct Title {
    DrawingGuest guest;
    guest_context ctx;
    std::string label = kesvara::platform::prompt(0, kesvara::platform::Action::start).label;

    Title() {
        title_game::register_game();
        title_game::start_prompt = start_prompt_routine;
        test_support::hooked_context(ctx, 0x800A3000u);
        guest.set_word(0x80200000u, 1);
        // Two nonzero patterns, so that blanking shows as a change to zero.
        guest.set_word(0x80200008u, 0xAAAAAAAAu);
        guest.set_word(0x8020000Cu, 0xBBBBBBBBu);
        kesvara::install_title_prompt_planner({prepare, plan, suppress});
        calls.clear();
        seen.clear();
    }
    ~Title() {
        kesvara::install_title_prompt_planner({});
        title_game::start_prompt = nullptr;
    }
    void adapt() { kesvara::adapt_physical_title_model(guest.rdram(), &ctx); }
};

TEST(TitlePrompt, DrawsTheLabelThenBlanksTheQuads) {
    Title t;
    // Read before the hook runs, because the planner is expected to get the head as it stood
    // before the label was drawn.
    const std::uint32_t head = t.guest.head();
    t.adapt();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         test_support::format("plan %08x %08x %s", DrawingGuest::buffer + 8, head, t.label.c_str()),
                         "suppress"}));
    EXPECT_EQ(seen, std::vector<std::string>{"line 40,200 size 12 " + t.label});
    EXPECT_EQ(t.guest.word(0x80200008u), 0u);
    EXPECT_EQ(t.guest.word(0x8020000Cu), 0u);
}

TEST(TitlePrompt, LeavesTheModelAloneWithoutAPlanOrADrawnLabel) {
    struct Case {
        const char* name;
        void (*change)(Title&);
        // The planner-side calls expected, suppress included: a count of 1 therefore also proves
        // that suppress was not reached.
        std::size_t planned;
    };
    const Case cases[] = {
        {"no plan", [](Title& t) { t.guest.set_word(0x80200000u, 0); }, 1},
        {"no display list", [](Title& t) { t.guest.set_word(0x800A4AA4u, 0x800D0328u); }, 0},
        {"no planner", [](Title&) { kesvara::install_title_prompt_planner({}); }, 0},
        {"the label refused by the text drawing",
         [](Title& t) { kesvara::install_title_prompt_planner({prepare, [](auto, auto, auto, const std::string&, auto& p) {
                                                                    // This plan accepts without looking at the guest
                                                                    // word, which leaves the drawing of "L-1" as the
                                                                    // step that stops the hook.
                                                                    calls.push_back("plan");
                                                                    p = {40, 200, "L-1"};
                                                                    return true;
                                                                }, suppress}); (void)t; },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Title t;
        c.change(t);
        // Taken after the case's own change, so the digest covers only what the hook does.
        const auto before = base::sha256(t.guest.ram());
        t.adapt();
        EXPECT_EQ(calls.size(), c.planned);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(base::sha256(t.guest.ram()), before);
    }
}

TEST(TitlePrompt, AForeignTextRoutineLeavesTheModelButNotTheText) {
    Title t;
    kesvara::SectionRegistry<guest_function>& registry = kesvara::section_registry();
    // Replaces the section mapped at 0x80048000 to 0x80048FFF by one from another source offset,
    // so the text routine there no longer counts as the game's. The planner must then not be asked
    // at all.
    registry.invalidate(0x80048000u, 0x1000);
    registry.apply_dma(0x60000, 0x80048000u, 0x1000);
    const auto before = base::sha256(t.guest.ram());
    t.adapt();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(base::sha256(t.guest.ram()), before);
    // The start text is still rewritten before the game's routine.
    t.ctx.r4 = runtime::sign_extend(0x80123450u);
    t.ctx.r5 = 0x20;
    kesvara::register_physical_title(t.guest.rdram(), &t.ctx);
    EXPECT_EQ(calls, (std::vector<std::string>{"prepare ffffffff80123450 0000000000000020 " + t.label, "game 80123450 00000020"}));
    // The registry outlives this test, so the mapping is put back; otherwise later tests in the
    // same process would still find the foreign section.
    registry.invalidate(0x80048000u, 0x1000);
    registry.apply_dma(0x1000 + 0x47C00, 0x80048000u, 0x1000);  // the game's own bytes back
}

TEST(TitlePrompt, APlanThatChangesAfterTheDrawEndsTheProgram) {
    Title t;
    // The plan and the draw succeed, but the suppress step refuses, which leaves both prompts on
    // screen; the program must end there. The exit is checked in a child process, with the pattern
    // matched against its error output.
    kesvara::install_title_prompt_planner({prepare, plan, [](std::span<std::uint8_t>) { return false; }});
    EXPECT_EXIT(t.adapt(), ::testing::ExitedWithCode(1),
                "\\[Runtime\\] The original title control prompt changed during its native font draw.");
}

TEST(StartupLoading, DrawsNothingOutsideTheStorageCheck) {
    Title t;
    const auto before = base::sha256(t.guest.ram());
    kesvara::draw_startup_loading(t.guest.rdram(), &t.ctx);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(base::sha256(t.guest.ram()), before);
}

// The start prompt's routine is hooked in every section that loads it.
TEST(TitlePrompt, ItsRowIsAlwaysHooked) {
    const auto& rows = kesvara::PalGameProfile::hooks;
    const auto* row = std::find_if(rows.begin(), rows.end(), [](const kesvara::HookRow& r) { return r.address == 0x80003EB4u; });
    // Stops the test when the row is missing, since the lines below dereference it.
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->section, nullptr);
    // The profile's row carries no handler of its own; the handler for this address comes from the
    // separate list checked below.
    EXPECT_EQ(row->handler, nullptr);
    const auto handlers = kesvara::title_hook_handlers();
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_EQ(handlers[0].address, 0x80003EB4u);
    EXPECT_EQ(handlers[0].handler, &kesvara::register_physical_title);
}

}  // namespace
