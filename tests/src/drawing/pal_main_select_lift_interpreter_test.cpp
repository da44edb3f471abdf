// The main-select lift's rewritten list walked by the renderer's display-list
// interpreter: each lifted rectangle reaches the draw call where the test's
// own arithmetic puts it, with the alignment origins the lift chose.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kesvara/pal_main_select.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/display_list_writer.hpp"
#include "support/synthetic_main_select.hpp"

namespace {

namespace dl = test_support::dl;
using test_support::DrawingGuest;

// The list starts 8 bytes into the buffer and runs up to the head.
constexpr std::uint32_t start = DrawingGuest::buffer + 8;

struct Case {
    std::string name;
    bool wide;
    std::uint32_t image;
    dl::rdp::TexRect rect;
    Prism::FixedRect expected;
    std::int32_t left_origin, right_origin;  // -1: not checked
};

TEST(PalMainSelectLift, TheInterpreterDrawsTheLiftedRectangles) {
    // The first and last cases share image and rectangle: the wide screen moves it 16 units left
    // and 64 up, 4:3 only up. In the third, 40 - 48 puts the top at -8, so a negative edge has to
    // survive the trip through the interpreter.
    const std::vector<Case> cases{
        {"16:9, top line 100 of 0x234980", true, 0x234980, {400, 400, 600, 480, 0, 0, 0, 0x400, 0x400},
         Prism::FixedRect(400 - 16, 400 - 64, 600 - 16, 480 - 64), 0, 0},
        {"16:9, row 0 moves right", true, 0x25F700, {40, 80, 100, 120, 0, 0, 0, 0x400, 0x400},
         Prism::FixedRect(40 + 30, 80 - 64, 100 + 30, 120 - 64), 0, 0},
        {"4:3, 0x239640 at y 40 units", false, 0x239640, {80, 40, 200, 100, 0, 0, 0, 0x400, 0x400},
         Prism::FixedRect(80, 40 - 48, 200, 100 - 48), 0x800, 0x800},
        {"4:3, top line 100 of 0x234980", false, 0x234980, {400, 400, 600, 480, 0, 0, 0, 0x400, 0x400},
         Prism::FixedRect(400, 400 - 64, 600, 480 - 64), -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawingGuest guest;
        kesvara::PalMainSelectProfile profile{};
        kesvara::PalDrawingProfile drawing{};
        test_support::put_main_select(guest, profile, drawing);
        // Only the main-select profile is installed; the drawing profile is there because
        // put_main_select takes it.
        kesvara::profile_detail::use_pal_main_select_profile(&profile);

        std::vector<dl::Command> list{dl::f3dex2::enableExtended(0x64),
                                      dl::rdp::setColorImage(0, 2, 320, 0x100000),
                                      dl::rdp::setScissor(0, 0, 0, 4096, 4096),
                                      dl::rdp::setTextureImage(2, 1, 64, 0x80000000u | c.image)};
        for (const dl::Command& command : dl::rdp::texRectList(c.rect)) list.push_back(command);
        std::uint32_t at = start;
        for (const dl::Command& command : list) {
            guest.set_word(at, command.w0);
            guest.set_word(at + 4, command.w1);
            at += 8;
        }
        // The head must follow the last command before the lift runs, since it marks where the
        // list ends.
        guest.head(at);
        ASSERT_TRUE(kesvara::lift_pal_main_select(guest.ram(), c.wide));
        // The end command is added only now, so it is not part of the list that is lifted. Placing
        // it at the old head relies on the lifted list still ending there.
        guest.set_word(at, dl::f3dex2::endList().w0);
        guest.set_word(at + 4, 0);

        std::uint32_t mi = 0;
        Prism::State state(guest.rdram(), &mi, [] {});
        Prism::WorkloadQueue queue;
        Prism::EnhancementConfiguration enhancement;
        Prism::Interpreter interpreter;
        Prism::RSPOperations rsp(&state);
        // The state keeps bare pointers to these locals, so they have to outlive the walk.
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = &interpreter;
        state.ext.enhancementConfig = &enhancement;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        // The command table is filled and selected by hand. The list mixes RDP and F3DEX2
        // commands, so both setups act on the same table.
        Prism::GBI& gbi = interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_F3DEX2::setup(&gbi);
        gbi.family = Prism::MicrocodeFamily::F3DEX2;
        rsp.setGBI(&gbi);
        interpreter.currentGBI = &gbi;
        // None of the four commands ahead of the rectangle describes a tile, so tile 0 gets its
        // line size directly.
        state.rdp->tiles[0].line = 8;
        // The physical address and the host pointer passed next must name the same command.
        const std::uint32_t physical = start - 0x80000000u;
        interpreter.processDisplayLists(physical, reinterpret_cast<Prism::DisplayList*>(guest.rdram() + physical));

        EXPECT_EQ(state.drawCall.rect, c.expected);
        if (c.left_origin >= 0) {
            EXPECT_EQ(state.drawCall.rectLeftOrigin, c.left_origin);
            EXPECT_EQ(state.drawCall.rectRightOrigin, c.right_origin);
        }
        // The profile lives only for this pass of the loop, so its pointer is withdrawn here.
        kesvara::profile_detail::use_pal_main_select_profile(nullptr);
    }
}

}  // namespace
