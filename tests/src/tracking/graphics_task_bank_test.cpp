// The display-list probe over lists written with the test encoder.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "kesvara/graphics_task_bank.hpp"
#include "kesvara/native_game.hpp"
#include "support/display_list_writer.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

namespace dl = test_support::dl::f3dex2;
using test_support::dl::Command;

// The walks take this address as the start, while graphics_task_reaches_list takes its target as a
// plain memory offset: 0x80100000 is 0x100000 there, and sub is 0x110000.
constexpr std::uint32_t list = 0x80100000u;
constexpr std::uint32_t sub = 0x80110000u;
// A walk answers with the index of the bank that a projection load names: 0x800C1AC0 gives 0 and
// 0x800C1B00 gives 1.
constexpr std::array<std::uint32_t, 2> banks{0xC1AC0u, 0xC1B00u};
constexpr Command load_projection(std::uint32_t address) {
    return dl::matrix(address, dl::MTX_PROJECTION | dl::MTX_LOAD);
}
constexpr Command load_model(std::uint32_t address) { return dl::matrix(address, dl::MTX_MODELVIEW | dl::MTX_LOAD); }
// An end of list whose second word the test chooses. The two kinds of walk treat a nonzero word
// differently.
constexpr Command end_with(std::uint32_t w1) { return {0xDF000000u, w1}; }

class Probe : public ::testing::Test {
protected:
    // Stores each command as two 32-bit words, 8 bytes apart from the next. Memory after the last
    // command keeps what earlier writes in the same test left there, so a shorter list may be
    // followed by old commands.
    void write(std::uint32_t at, std::initializer_list<Command> commands) {
        for (const Command& c : commands) {
            ram.set_word(at, c.w0);
            ram.set_word(at + 4, c.w1);
            at += 8;
        }
    }
    // Runs the walk that looks only for a bank and stops at its first projection load. It is empty
    // when the load names neither bank, or when the walk ends or fails before one.
    std::optional<std::uint32_t> plain(std::uint64_t start = list) {
        return kesvara::graphics_task_bank(ram.span(), start, std::span<const std::uint32_t, 2>(banks));
    }
    // Runs the walk that follows the whole list, gathering model matrices and the projection bank.
    // It is empty when any part of the list is refused.
    std::optional<kesvara::GraphicsTaskModelReferences> collected(std::uint64_t start = list) {
        return kesvara::graphics_task_model_references(ram.span(), start, layout);
    }

    // The fixture is built anew for each test, so commands never carry over from one test to
    // another.
    test_support::SyntheticGuestRam ram;
    const kesvara::TransformGuestLayout layout = kesvara::pal_transform_guest_layout();
};

TEST_F(Probe, CollectsModelMatricesAndTheFirstKnownProjection) {
    // Segment 6 is set before it is used: 0x06000040 resolves to 0x200000 + 0x40 = 0x200040. The
    // first projection load, 0xC1C00, is neither bank and is passed over. The second names 0xC1B00
    // through the 0xA0 range, giving bank 1, and the later load of bank 0 does not replace it.
    write(list, {dl::segment(6, 0x80200000u), load_model(0x80300000u), load_projection(0x800C1C00u),
                 load_projection(0xA00C1B00u), load_model(0x06000040u), dl::displayList(sub),
                 load_projection(0x800C1AC0u), dl::endList()});
    write(sub, {load_model(0x80300080u), dl::endList()});
    const auto found = collected();
    ASSERT_TRUE(found);
    // Matrices come in walking order, so the sub-list's 0x300080 is last, after those its caller
    // loaded before the call.
    EXPECT_EQ(found->matrices, (std::vector<std::uint32_t>{0x300000u, 0x200040u, 0x300080u}));
    EXPECT_EQ(found->projection_bank, 1u);
    // A start address sign-extended to 64 bits is accepted. The next check clears one bit of the
    // upper half, which is enough to refuse it.
    EXPECT_EQ(collected(0xFFFFFFFF80100000ull)->matrices.size(), 3u);
    EXPECT_FALSE(collected(0xFFFFFFFE80100000ull));
    // A plain walk answers at its first projection load: a third matrix.
    EXPECT_FALSE(plain());
}

TEST_F(Probe, AListWithoutProjectionAnswersTwo) {
    write(list, {load_model(0x80300000u), dl::endList()});
    // With bank indices 0 and 1, the value 2 means that the walk succeeded without meeting a known
    // bank.
    EXPECT_EQ(collected()->projection_bank, 2u);
    EXPECT_FALSE(plain());  // a plain walk ends without an answer
    // Only the first command is replaced. The plain walk answers there and does not need the end
    // of list that still follows.
    write(list, {load_projection(0x800C1AC0u)});
    EXPECT_EQ(plain(), 0u);
}

TEST_F(Probe, EndOfListWithAWordReturnsOnlyInAPlainWalk) {
    write(list, {dl::displayList(sub), load_projection(0x800C1B00u), dl::endList()});
    write(sub, {end_with(5)});
    // The sub-list's end returns to the caller despite its word 5, and the caller then loads bank
    // 1. The collecting walk refuses the whole list for the same word.
    EXPECT_EQ(plain(), 1u);
    EXPECT_FALSE(collected());
    write(sub, {dl::endList()});
    EXPECT_EQ(collected()->projection_bank, 1u);
}

TEST_F(Probe, ExtendedCommandsNeedTheMarkerAndTheirOwnLengths) {
    const Command marker{0xE0525464u, 0x10000064u};
    // The same command that passes after the marker below is refused without it.
    write(list, {{0x64000017u, 0}, dl::endList()});
    EXPECT_FALSE(collected());
    // The second words sit at their accepted limits: 0x0FFFFFFF, 0x3FFFFFF, 0xFFFFFF, 0 and 2. The
    // cases below exceed each by one and are refused.
    write(list, {marker, {0x64000002u, 0x0FFFFFFFu}, {1, 2}, {3, 4}, {0x64000005u, 0x3FFFFFFu}, {9, 9},
                 {0x64000006u, 0xFFFFFFu}, {9, 9}, {0x64000017u, 0}, {0x64000018u, 0}, {0x64000033u, 2},
                 dl::endList()});
    EXPECT_TRUE(collected());
    struct Case {
        Command command;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {{0x64000002u, 0x10000000u}, false}, {{0x64000005u, 0x4000000u}, false},
        {{0x64000006u, 0x1000000u}, false},  {{0x64000017u, 1}, false},
        {{0x64000033u, 3}, false},           {{0x64000099u, 0}, false},
        {{0x64000033u, 0}, true},
    };
    for (const Case& c : cases) {
        write(list, {marker, c.command, dl::endList()});
        EXPECT_EQ(collected().has_value(), c.accepted) << std::hex << c.command.w0 << " " << c.command.w1;
    }
    // A second word one below the marker's does not make a marker.
    write(list, {{0xE0525464u, 0x10000063u}, dl::endList()});
    EXPECT_FALSE(collected());
}

TEST_F(Probe, MicrocodeLoadsOnlyOfTheLayoutsPairs) {
    // The data address travels in the command before the load, and the load itself carries the
    // text address in its second word.
    struct Case {
        std::uint32_t text, data, word0;
        bool accepted;
    };
    // The first two rows are matching pairs, the second written without the 0x80 prefix and with
    // 0xA0. The third joins the text of the first pair to the data of the second, the fourth
    // changes the load's low bits, and the fifth has an address in the 0xC0 range.
    const std::vector<Case> cases = {
        {0x80069AD0u, 0x80099EF0u, 0xDD0007FFu, true},
        {0x6AE60u, 0xA009A310u, 0xDD0007FFu, true},
        {0x80069AD0u, 0x8009A310u, 0xDD0007FFu, false},
        {0x80069AD0u, 0x80099EF0u, 0xDD0003FFu, false},
        {0xC0069AD0u, 0x80099EF0u, 0xDD0007FFu, false},
    };
    for (const Case& c : cases) {
        write(list, {dl::rdpHalf1(c.data), {c.word0, c.text}, dl::endList()});
        EXPECT_EQ(collected().has_value(), c.accepted) << std::hex << c.text << " " << c.data;
    }
    // This pair is one the collecting walk accepts, so the refusal comes from the plain walk's own
    // rule and not from the addresses.
    write(list, {dl::rdpHalf1(0x80099EF0u), {0xDD0007FFu, 0x80069AD0u}, load_projection(0x800C1AC0u)});
    EXPECT_FALSE(plain());  // a plain walk stops at any microcode load
}

TEST_F(Probe, ThirtyOneNestedCallsAreFollowed) {
    for (std::uint32_t depth : {31u, 32u}) {
        // Lists lie 0x100 bytes apart and each calls the next, so the last one is reached with
        // `depth` calls open.
        for (std::uint32_t i = 0; i < depth; ++i) write(list + 0x100 * i, {dl::displayList(list + 0x100 * (i + 1))});
        write(list + 0x100 * depth, {load_projection(0x800C1AC0u), dl::endList()});
        // Each caller needs an end at its second command, where its callee returns to. Without it
        // the walk would run on into whatever memory holds there.
        for (std::uint32_t i = 0; i < depth; ++i) write(list + 0x100 * i + 8, {dl::endList()});
        EXPECT_EQ(collected().has_value(), depth == 31) << depth;
        // Branches do not nest.
        for (std::uint32_t i = 0; i < depth; ++i) write(list + 0x100 * i, {dl::branchList(list + 0x100 * (i + 1))});
        // The branches overwrite the calls, leaving the rest of the chain as it was. No return
        // place is kept, so 32 links pass where 32 calls do not.
        EXPECT_EQ(collected()->projection_bank, 0u) << depth;
    }
}

TEST_F(Probe, ATargetPassedInsideASubListIsReached) {
    write(list, {dl::displayList(sub), dl::endList()});
    write(sub, {dl::noOp(), dl::endList()});
    // 0x110008 is the sub-list's end command, its second. The next check asks for 0x110010, just
    // behind it, which no command of the walk occupies.
    EXPECT_TRUE(kesvara::graphics_task_reaches_list(ram.span(), list, 0x110008u, layout));
    EXPECT_FALSE(kesvara::graphics_task_reaches_list(ram.span(), list, 0x110010u, layout));
    write(sub, {dl::noOp(), end_with(1)});
    EXPECT_FALSE(kesvara::graphics_task_reaches_list(ram.span(), list, 0x110008u, layout));  // the walk failed
}

TEST_F(Probe, SegmentsMustBeSetAndInsideMemory) {
    // Segment 3 has no base yet, so an address in it cannot be resolved.
    write(list, {load_model(0x03000000u), dl::endList()});
    EXPECT_FALSE(collected());
    // The base is below 0x800000 and so is the sum with offset 0. With offset 0x100 below,
    // 0x7FFF00 + 0x100 = 0x800000 is the first address outside.
    write(list, {dl::segment(3, 0x007FFF00u), load_model(0x03000000u), dl::endList()});
    EXPECT_TRUE(collected());
    write(list, {dl::segment(3, 0x007FFF00u), load_model(0x03000100u), dl::endList()});
    EXPECT_FALSE(collected());  // past 8 MiB
    // A base outside memory is refused when it is set, although no command uses the segment.
    write(list, {dl::segment(3, 0x00800000u), dl::endList()});
    EXPECT_FALSE(collected());
    write(list, {{0xDB060002u, 0x80200000u}, dl::endList()});  // low bits of the offset set
    EXPECT_FALSE(collected());
    // The top byte 0x10 is neither one of the segments 0 to 15 nor a 0x80 or 0xA0 address.
    write(list, {load_model(0x10000000u), dl::endList()});
    EXPECT_FALSE(collected());
    write(list, {load_model(0x80300004u), dl::endList()});  // not a multiple of 8
    EXPECT_FALSE(collected());

    // Segments given to the bank front end.
    std::array<std::uint32_t, 16> segments{};
    // Segment 4 comes from the table and not from the list: 0xC1000 + 0xB00 = 0xC1B00, bank 1.
    segments[4] = 0x800C1000u;
    write(list, {load_projection(0x04000B00u)});
    EXPECT_EQ(kesvara::graphics_task_bank(ram.span(), list, std::span<const std::uint32_t, 2>(banks),
                                          std::span<const std::uint32_t, 16>(segments)),
              1u);
    // One bad entry makes the call fail even though the list does not use segment 9.
    segments[9] = 0xC0000000u;
    EXPECT_FALSE(kesvara::graphics_task_bank(ram.span(), list, std::span<const std::uint32_t, 2>(banks),
                                             std::span<const std::uint32_t, 16>(segments)));
}

TEST_F(Probe, EachOpcodeIsSkippedOrStopsTheWalk) {
    for (std::uint32_t opcode = 0; opcode < 256; ++opcode) {
        if (opcode == 0x64 || (opcode >= 0xDA && opcode <= 0xDF) || opcode == 0xE1) continue;  // their own rules
        // Restates the rule the walk must keep for an opcode with its other bits clear: 0x00 to
        // 0x02, 0x05 to 0x08 and 0xD7 upward are stepped over, the rest stop it.
        const bool skipped = opcode <= 0x02 || (opcode >= 0x05 && opcode <= 0x08) || opcode >= 0xD7;
        write(list, {{opcode << 24, 0}, load_projection(0x800C1B00u)});
        // The load lies behind the tested command, so an answer proves that the walk got past it.
        EXPECT_EQ(plain().has_value(), skipped) << std::hex << opcode;
    }
}

TEST_F(Probe, EachCommandAtEachPlaceOfALongRunIsSkippedOrStopsTheWalk) {
    // Forty commands the walk steps over, then a projection load and the end;
    // one of them replaced at each of the first 34 places.
    constexpr std::array<std::uint32_t, 6> kinds{0x00000000u, 0xE7000000u, 0xD9000000u,
                                                 0x05000000u, 0xFD000000u, 0xE0000000u};
    // Restores all 42 commands: the run of forty at places 0 to 39, the projection load at 40 and
    // the end at 41. Calling it before each replacement keeps a single foreign command in the run.
    auto fill = [&] {
        for (std::uint32_t i = 0; i < 40; ++i) write(list + 8 * i, {{kinds[i % kinds.size()], i}});
        write(list + 8 * 40, {load_projection(0x800C1B00u), dl::endList()});
    };
    fill();
    EXPECT_EQ(collected()->projection_bank, 1u);
    for (std::uint32_t i = 0; i < 42; ++i)
        EXPECT_TRUE(kesvara::graphics_task_reaches_list(ram.span(), list, 0x100000u + 8 * i, layout)) << i;
    // 0x100044 is the second word of the command at 0x100040. A target counts only where a command
    // begins.
    EXPECT_FALSE(kesvara::graphics_task_reaches_list(ram.span(), list, 0x100044u, layout));
    for (std::uint32_t place = 0; place < 34; ++place) {
        for (std::uint32_t opcode = 0; opcode < 256; ++opcode) {
            if (opcode == 0x64 || (opcode >= 0xDA && opcode <= 0xDF) || opcode == 0xE1) continue;  // their own rules
            const bool skipped = opcode <= 0x02 || (opcode >= 0x05 && opcode <= 0x08) || opcode >= 0xD7;
            fill();
            // The low half 0x5464 is the same as the marker's, but bits 16 to 23 are zero. Opcode
            // 0xE0 therefore gives 0xE0005464, an ordinary command that is stepped over.
            write(list + 8 * place, {{opcode << 24 | 0x5464u, 0}});
            EXPECT_EQ(collected().has_value(), skipped) << std::hex << opcode << " at " << std::dec << place;
        }
        // The extension marker is decided on its own: accepted with its second word only.
        fill();
        write(list + 8 * place, {{0xE0525464u, 0}});
        EXPECT_FALSE(collected()) << place;
        write(list + 8 * place, {{0xE0525464u, 0x10000064u}});
        EXPECT_EQ(collected()->projection_bank, 1u) << place;
    }
}

TEST_F(Probe, TheWalkStopsAfterItsCommandBudget) {
    // 0x1FFFF no-ops and the end make 0x20000 commands, the most the walk accepts. One more no-op
    // below moves the end out of reach.
    for (std::uint32_t i = 0; i < 0x1FFFF; ++i) write(list + 8 * i, {dl::noOp()});
    write(list + 8 * 0x1FFFF, {dl::endList()});
    EXPECT_TRUE(collected());
    write(list + 8 * 0x1FFFF, {dl::noOp(), dl::endList()});
    EXPECT_FALSE(collected());
}

TEST_F(Probe, ARunOfSkippedCommandsPassesEachOfItsPositions) {
    // Twelve commands of the kinds the walk steps over, a projection load and the end.
    write(list, {{0x00000000u, 0}, {0x01000000u, 1}, {0xD7000000u, 2}, {0xE7000000u, 3}, {0xFD000000u, 4},
                 {0x05000000u, 5}, {0xDC000000u, 6}, {0xD9000000u, 7}, {0x08000000u, 8}, {0xF5000000u, 9},
                 {0x02000000u, 10}, {0xE2000000u, 11}, load_projection(0x800C1B00u), dl::endList()});
    EXPECT_EQ(collected()->projection_bank, 1u);
    // Fourteen positions: the twelve commands, the projection load and the end.
    for (std::uint32_t i = 0; i < 14; ++i)
        EXPECT_TRUE(kesvara::graphics_task_reaches_list(ram.span(), list, 0x100000u + 8 * i, layout)) << i;
    // In turn: the 8 bytes before the list, the middle of the first command, the middle of the
    // twelfth, and the address just behind the end.
    for (std::uint32_t target : {0x0FFFF8u, 0x100004u, 0x10005Cu, 0x100070u})
        EXPECT_FALSE(kesvara::graphics_task_reaches_list(ram.span(), list, target, layout)) << std::hex << target;
}

TEST_F(Probe, TheBudgetCountsEveryCommandAcrossRuns) {
    // Runs of no-ops split by projection loads: 0x1FFFF commands before the end.
    for (std::uint32_t i = 0; i < 0x1FFFF; ++i)
        write(list + 8 * i, {i % 0x5000 == 0x4FFF ? load_projection(0x800C1AC0u) : dl::noOp()});
    write(list + 8 * 0x1FFFF, {dl::endList()});
    EXPECT_EQ(collected()->projection_bank, 0u);
    write(list + 8 * 0x1FFFF, {dl::noOp(), dl::endList()});
    EXPECT_FALSE(collected());
}

TEST_F(Probe, OnlyTheConsolesMemoryIsWalked) {
    write(list, {load_projection(0x800C1AC0u), dl::endList()});
    // The copy holds the first 4 MiB, which includes the whole list at 0x100000. What the three
    // calls refuse is the size of the memory.
    const std::vector<std::uint8_t> other(ram.bytes().begin(), ram.bytes().begin() + 0x400000);
    EXPECT_FALSE(kesvara::graphics_task_model_references(other, list, layout));
    EXPECT_FALSE(kesvara::graphics_task_bank(other, list, std::span<const std::uint32_t, 2>(banks)));
    EXPECT_FALSE(kesvara::graphics_task_reaches_list(other, list, 0x100000u, layout));
    // A list running off the end of memory stops.
    write(0x807FFFF8u, {dl::noOp()});
    // The no-op fills the last 8 bytes of the 8 MiB, so the next command would start outside.
    EXPECT_FALSE(collected(0x807FFFF8u));
}

}  // namespace
