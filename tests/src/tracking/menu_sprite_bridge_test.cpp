// The menu-sprite bridge on the real interpreter and a headless State: each
// draw call a rectangle opens carries the element id the test's snapshot
// gives the rectangle's first command, and the workload is stamped.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/menu_sprite_bridge.hpp"
#include "menu_sprite_match_internal.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_extended.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

namespace {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;
namespace ext = test_support::dl::extended;
using kesvara::MenuSpriteBridge;
using kesvara::MenuSpriteTaskSnapshot;

// Display lists are written into guest memory and run through the interpreter while a bridge is
// installed on its decoder table. A test notes the address of each command it adds, hands the
// bridge a snapshot from address to element id, walks the list, and then reads the ids from the
// workload's calls and the one still open. The bridge must exist before the walk, and its
// destructor gives the table back. The remaining tests cover when it installs, what it stamps and
// what it restores.
constexpr std::uint8_t OP = 0x64;
constexpr std::uint32_t list_address = 0x10000;

// A list under construction: commands and the physical address of each.
struct List {
    std::vector<dl::Command> commands;
    template <std::size_t N>
    std::uint32_t add(const std::array<dl::Command, N>& words) {
        // Taken before the insertion, so it is the address of the first command added; at 8 bytes
        // each, a command after four others lies at 0x10020. It holds only for a list walked at
        // list_address.
        const auto at = static_cast<std::uint32_t>(list_address + 8 * commands.size());
        commands.insert(commands.end(), words.begin(), words.end());
        return at;
    }
    std::uint32_t add(const dl::Command& command) { return add(std::array<dl::Command, 1>{command}); }
};

// A 16 by 16 pixel rectangle in coordinates of pixels times 4: x = 10 spans 40 to 104, and y
// always runs from 40 to 104.
dl::rdp::TexRect texture(std::uint32_t x, bool flip = false) {
    return {.ulx = x * 4, .uly = 40, .lrx = (x + 16) * 4, .lry = 104, .tile = 0, .s = 0, .t = 0, .dsdx = 0x400,
            .dtdy = 0x400, .flip = flip};
}

// Kept apart from the gtest fixture so that a test can build further rigs of its own and spoil
// them.
struct BridgeRig {
    BridgeRig() : state(memory.rdram(), &mi, [] {}), rsp(&state) {
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = &interpreter;
        state.ext.enhancementConfig = &enhancement;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        Prism::GBI_RDP::setup(gbi, true);
        Prism::GBI_F3DEX2::setup(gbi);
        // The family here and the current decoder below are both conditions for the bridge to
        // install.
        gbi->family = Prism::MicrocodeFamily::F3DEX2;
        rsp.setGBI(gbi);
        interpreter.currentGBI = gbi;
        // Runs before any bridge exists and draws nothing. It gives the rectangles a colour image
        // and a scissor to draw with, and makes OP the opcode of extended commands for all later
        // lists.
        walk({dl::rdp::setColorImage(0, 2, 320, 0x100000), dl::rdp::setScissor(0, 0, 0, 4096, 4096),
              f3d::enableExtended(OP)});
        // Tile 0 is what texture() draws with; no list here sets up a tile, so its line is filled
        // in by hand.
        state.rdp->tiles[0].line = 8;
    }

    // Takes the list by value, since the end command is appended to it. The writer wants a guest
    // address and the interpreter a host pointer; both lead to the same bytes.
    void walk(std::vector<dl::Command> list, std::uint32_t at = list_address) {
        list.push_back(f3d::endList());
        dl::Writer(memory.rdram(), runtime::guest_base + at).put(list);
        interpreter.processDisplayLists(at, reinterpret_cast<Prism::DisplayList*>(memory.rdram() + at));
    }

    // The element ids of the calls the list opened, closed ones first, then
    // the pending one.
    std::vector<std::uint32_t> call_ids() {
        std::vector<std::uint32_t> ids;
        const Prism::Workload& workload = queue.writeSlot();
        for (std::uint32_t p = 0; p < workload.fbPairCount && p < workload.fbPairs.size(); ++p) {
            const Prism::FramebufferPair& pair = workload.fbPairs[p];
            for (std::uint32_t j = 0; j < pair.projectionCount && j < pair.projections.size(); ++j) {
                const Prism::Projection& projection = pair.projections[j];
                for (std::uint32_t c = 0; c < projection.gameCallCount; ++c)
                    ids.push_back(projection.gameCalls[c].callDesc.menuElementId);
            }
        }
        // A call reaches the projection only when it is closed, so the last one of a list may
        // still be here. Without triangles it has drawn nothing and does not count.
        if (state.drawCall.triangleCount > 0) ids.push_back(state.drawCall.menuElementId);
        return ids;
    }

    std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot(std::unordered_map<std::uint32_t, std::uint32_t> commands) {
        auto s = std::make_shared<MenuSpriteTaskSnapshot>();
        s->frame_number = 12;
        s->epoch = 3;
        s->commands = std::move(commands);
        return s;
    }

    // The order of the members matters: state is built from memory and mi, rsp from state, and gbi
    // points into interpreter.
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    Prism::Interpreter interpreter;
    Prism::RSPOperations rsp;
    Prism::GBI* gbi = &interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
};

class MenuBridge : public ::testing::Test, public BridgeRig {};

TEST_F(MenuBridge, EachCallCarriesTheIdOfItsFirstRectangle) {
    List list;
    // Each rectangle after a colour change opens a call of its own.
    const std::uint32_t plain = list.add(dl::rdp::texRectList(texture(10)));
    list.add(dl::rdp::setPrimColor(0, 0, 0xFF0000FFu));
    const std::uint32_t flipped = list.add(dl::rdp::texRectList(texture(30, true)));
    list.add(dl::rdp::setPrimColor(0, 0, 0x00FF00FFu));
    const std::uint32_t filled = list.add(dl::rdp::fillRect(0, 0, 40, 40));
    const std::uint32_t extended =
        list.add(ext::texrect(OP, {.rect = {.ulx = 200, .uly = 40, .lrx = 264, .lry = 104}, .dsdx = 0x400, .dtdy = 0x400}));
    list.add(dl::rdp::setPrimColor(0, 0, 0x0000FFFFu));
    const std::uint32_t extended_fill = list.add(ext::fillrect(OP, {.ulx = 0, .uly = 0, .lrx = 80, .lry = 80}, 0, 0x800));
    list.add(dl::rdp::setPrimColor(0, 0, 0xFFFFFFFFu));
    // Left out of the snapshot on purpose: a rectangle whose address is not found gets id 0.
    const std::uint32_t untracked = list.add(dl::rdp::texRectList(texture(50)));
    list.add(dl::rdp::setPrimColor(0, 0, 0x808080FFu));
    const std::uint32_t last = list.add(dl::rdp::texRectList(texture(70)));

    // The snapshot names every command; only texture rectangles take their id.
    const auto tags = snapshot({{plain, 11}, {flipped, 12}, {filled, 13}, {extended, 14}, {extended_fill, 15},
                                {last, 16}});
    {
        // The bridge lives just for the walk; the ids are read after it has gone, so they must be
        // stored in the calls themselves.
        MenuSpriteBridge bridge(&state, gbi, tags, true);
        ASSERT_TRUE(bridge.installed());
        walk(list.commands);
    }
    // Seven calls in list order. Only the plain, the extended and the last texture rectangle
    // report their ids; the flipped one, both fills and the untracked one report 0.
    EXPECT_EQ(call_ids(), (std::vector<std::uint32_t>{11, 0, 0, 14, 0, 0, 16}));
    (void)untracked;
}

// A decoder that adds every rectangle to the open call, as a renderer that
// merges rectangles would; texture rectangles step past their two halves.
void merging_rectangle(Prism::State* state, Prism::DisplayList** command) {
    // Adds the two triangles of a rectangle and never closes the call, so the second rectangle
    // finds it already holding 2.
    state->drawCall.triangleCount += 2;
    *command += 2;
}

TEST_F(MenuBridge, RectanglesMergedIntoOneCallKeepTheFirstId) {
    // Goes in before the bridge, which then wraps it; put in afterwards, it would displace the
    // bridge's own handler.
    gbi->handlers[0xE4] = &merging_rectangle;
    List list;
    const std::uint32_t first = list.add(dl::rdp::texRectList(texture(10)));
    const std::uint32_t second = list.add(dl::rdp::texRectList(texture(40)));
    {
        MenuSpriteBridge bridge(&state, gbi, snapshot({{first, 5}, {second, 6}}), true);
        walk(list.commands);
    }
    EXPECT_EQ(state.drawCall.triangleCount, 4u);
    // The second rectangle has id 6 in the snapshot, but the call was already tagged when it
    // arrived.
    EXPECT_EQ(state.drawCall.menuElementId, 5u);
}

TEST_F(MenuBridge, ARectangleAtAnUnalignedAddressIsNotLookedUp) {
    constexpr std::uint32_t unaligned = list_address + 4;
    List list;
    list.add(dl::rdp::texRectList(texture(10)));
    {
        // The snapshot names both the exact address 0x10004 and 0x10000, the same address rounded
        // down to 8 bytes; neither entry may match.
        MenuSpriteBridge bridge(&state, gbi, snapshot({{unaligned, 5}, {list_address, 6}}), true);
        walk(list.commands, unaligned);
    }
    EXPECT_EQ(call_ids(), (std::vector<std::uint32_t>{0}));
}

TEST_F(MenuBridge, OtherExtendedCommandsPassThroughAndKeepTheTag) {
    List list;
    const std::uint32_t first = list.add(dl::rdp::texRectList(texture(10)));
    // The top byte is OP, so it goes through the extended handler while the first rectangle's call
    // is pending; id 9 must survive that.
    list.add(dl::Command{0x64000004u, 0});  // an extended command that draws nothing
    {
        MenuSpriteBridge bridge(&state, gbi, snapshot({{first, 9}}), true);
        walk(list.commands);
    }
    EXPECT_EQ(call_ids(), (std::vector<std::uint32_t>{9}));
}

TEST_F(MenuBridge, DisabledOrWithoutSnapshotEveryIdIsZero) {
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        // The second round starts from an empty state and workload, or the calls of the first
        // would be listed again.
        state.reset();
        queue.writeSlot().reset();
        List list;
        const std::uint32_t first = list.add(dl::rdp::texRectList(texture(10)));
        // Crosses the two causes: the disabled round has a snapshot that would match, the enabled
        // round has none.
        const auto tags = enabled ? nullptr : snapshot({{first, 9}});
        {
            MenuSpriteBridge bridge(&state, gbi, tags, enabled);
            ASSERT_TRUE(bridge.installed());
            walk(list.commands);
        }
        EXPECT_EQ(call_ids(), (std::vector<std::uint32_t>{0}));
        // The stamp is looked up with its mutex held, and only after the bridge's block has ended.
        std::lock_guard lock(kesvara::menu_match_detail::stamp_mutex());
        const auto stamp = kesvara::menu_match_detail::stamp_of(&queue.writeSlot());
        ASSERT_TRUE(stamp.has_value());
        // A stamp is written even here, but marked unusable, so the workload does not pass for a
        // tracked menu frame.
        EXPECT_FALSE(stamp->usable);
    }
}

TEST_F(MenuBridge, TheInstallationStampsTheWorkloadBeingFilled) {
    // Set before the bridge is built, because the stamp records the id the workload has at that
    // moment. No list is walked: installing alone writes the stamp.
    queue.writeSlot().id = 77;
    { MenuSpriteBridge bridge(&state, gbi, snapshot({{list_address, 1}}), true); }
    std::lock_guard lock(kesvara::menu_match_detail::stamp_mutex());
    const auto stamp = kesvara::menu_match_detail::stamp_of(&queue.writeSlot());
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->workload_id, 77u);
    EXPECT_EQ(stamp->frame_number, 12u);
    EXPECT_EQ(stamp->epoch, 3u);
    EXPECT_TRUE(stamp->usable);
}

TEST_F(MenuBridge, ItInstallsOnlyOnAFullF3dex2DecoderOncePerState) {
    const Prism::GBIHandler rectangle = gbi->handlers[0xE4];
    struct Case {
        const char* name;
        void (*spoil)(BridgeRig&);
    };
    const Case cases[] = {
        {"another family", [](BridgeRig& t) { t.gbi->family = Prism::MicrocodeFamily::F3DEX; }},
        {"no flipped rectangle", [](BridgeRig& t) { t.gbi->handlers[0xE5] = nullptr; }},
        {"no fill rectangle", [](BridgeRig& t) { t.gbi->handlers[0xF6] = nullptr; }},
        {"not the current decoder", [](BridgeRig& t) { t.interpreter.currentGBI = nullptr; }},
        {"no workload queue", [](BridgeRig& t) { t.state.ext.workloadQueue = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rig of its own for each case, so that the damage neither adds up nor reaches the
        // fixture's rig.
        BridgeRig fresh;
        c.spoil(fresh);
        // Read after the spoiling, so the check below covers just what the bridge does: when
        // refused, it must leave the table alone.
        const Prism::GBIHandler before = fresh.gbi->handlers[0xE4];
        MenuSpriteBridge bridge(&fresh.state, fresh.gbi, nullptr, true);
        EXPECT_FALSE(bridge.installed());
        EXPECT_EQ(fresh.gbi->handlers[0xE4], before);
    }
    {
        MenuSpriteBridge first(&state, gbi, nullptr, true);
        // Destroyed before the first one. Since it never installed, its end must not take the
        // first one's handlers out; the original returns once both are gone.
        MenuSpriteBridge second(&state, gbi, nullptr, true);
        EXPECT_TRUE(first.installed());
        EXPECT_FALSE(second.installed());
        EXPECT_NE(gbi->handlers[0xE4], rectangle);
    }
    EXPECT_EQ(gbi->handlers[0xE4], rectangle);
}

// Never called; only its address is compared.
void replacement(Prism::State*, Prism::DisplayList**) {}

TEST_F(MenuBridge, ALaterReplacementStaysInPlace) {
    const Prism::GBIHandler flip = gbi->handlers[0xE5];
    const Prism::GBIHandler extended = interpreter.extendedHandler;
    {
        MenuSpriteBridge bridge(&state, gbi, nullptr, true);
        // Changed while the bridge is alive. On its way out the bridge puts back an entry only if
        // it still holds the bridge's own handler, so this one stays while the flipped rectangle
        // and the extended handler return to their originals.
        gbi->handlers[0xE4] = &replacement;
    }
    EXPECT_EQ(gbi->handlers[0xE4], &replacement);
    EXPECT_EQ(gbi->handlers[0xE5], flip);
    EXPECT_EQ(interpreter.extendedHandler, extended);
}

}  // namespace
