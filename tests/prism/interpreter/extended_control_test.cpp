// The control command hidden in F3DEX2's no-op: marking a word, enabling and
// disabling extended commands, calls and branches, and sub-commands and
// magics that change nothing, walked through the interpreter.
#include "prism/prism_gbi_extended.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

namespace {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;
using Prism::DisplayList;

// The list, the branch target and the marked word are kept well apart, so writing one never
// changes another.
constexpr std::uint32_t controlListAddress = 0x10000;
constexpr std::uint32_t targetAddress = 0x5000;
constexpr std::uint32_t markAddress = 0x3000;

// A smaller fixture than one that draws needs: the real RSP and no workload queue. Extended
// commands start disabled, because enabling them is what the tests examine.
class ExtendedControlTest : public ::testing::Test {
protected:
    ExtendedControlTest() : state(memory.rdram(), &mi, [] {}), rsp(&state) {
        state.ext.interpreter = &interpreter;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        Prism::GBI& gbi = interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_F3DEX2::setup(&gbi);
        gbi.family = Prism::MicrocodeFamily::F3DEX2;
        rsp.setGBI(&gbi);
    }

    dl::Writer writer(std::uint32_t offset) { return dl::Writer(memory.rdram(), runtime::guest_base + offset); }
    // Unlike a helper that ends the list itself, this one writes exactly what it is given, so each
    // caller must finish with endList(). The current GBI is set again before every walk.
    void walk(std::initializer_list<dl::Command> commands) {
        writer(controlListAddress).put(commands);
        interpreter.currentGBI = &interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
        interpreter.processDisplayLists(controlListAddress,
                                        reinterpret_cast<DisplayList*>(memory.rdram() + controlListAddress));
    }
    // Reads in host byte order, so a marked word compares equal to plain 1.
    std::uint32_t word(std::uint32_t offset) const {
        std::uint32_t w = 0;
        std::memcpy(&w, memory.rdram() + offset, sizeof(w));
        return w;
    }

    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::Interpreter interpreter;
    Prism::RSPOperations rsp;
};

TEST_F(ExtendedControlTest, EnableUnderTheGivenOpcodeAndDisable) {
    walk({f3d::enableExtended(0x64), f3d::endList()});
    // The opcode is kept by the interpreter, and State reports the same value.
    EXPECT_EQ(interpreter.extendedOpcode, 0x64);
    EXPECT_EQ(state.extendedOpcode(), 0x64);
    EXPECT_EQ(interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2).handlers[0xE0],
              Prism::GBI_EXTENDED::noOpHook);

    walk({dl::Command{0xE0525464u, 0x10000000u}, f3d::endList()});  // opcode 0: off
    EXPECT_EQ(interpreter.extendedOpcode, 0);

    // Enables first within the same list, so the final 0 must come from sub-command 2. That one
    // disables even though its low bits hold 0x64.
    walk({f3d::enableExtended(0x64), f3d::extendedControl(2, 0x64), f3d::endList()});
    EXPECT_EQ(interpreter.extendedOpcode, 0);
}

TEST_F(ExtendedControlTest, MarksTheWordAtASegmentedAddress) {
    walk({f3d::extendedControl(0, markAddress), f3d::endList()});
    EXPECT_EQ(word(markAddress), 1u);

    // Segment 6 starts at 0x4000, so 0x06000010 resolves to 0x4010. The zero at 0x4014 shows that
    // the mark is a single 32-bit word.
    walk({f3d::segment(6, 0x4000), f3d::extendedControl(0, 0x06000010), f3d::endList()});
    EXPECT_EQ(word(0x4010), 1u);
    EXPECT_EQ(word(0x4014), 0u);
}

// A mark whose word lies outside guest memory is skipped and its line says
// so; the walk goes on with the next command.
TEST_F(ExtendedControlTest, AMarkOutsideGuestMemoryIsSkippedAndTheWalkGoesOn) {
    std::vector<std::string> messages;
    interpreter.setMessageSink([&](Prism::GBIMessageStream, std::string_view text) { messages.emplace_back(text); });
    state.setExtendedRDRAM(true);
    // Segment 6 at 0xFFFFFF00: with bit 31 set the sum is the direct address
    // 0x7FFFFF00, past the window.
    state.rsp->segments[6] = 0xFFFFFF00u;
    walk({f3d::extendedControl(0, 0x06000000), f3d::enableExtended(0x31), f3d::endList()});
    EXPECT_EQ(interpreter.extendedOpcode, 0x31);
    EXPECT_EQ(messages,
              std::vector<std::string>{"Display list command ignored: the data it reads lies outside guest memory.\n"});
}

TEST_F(ExtendedControlTest, OtherSubCommandsAndMagicsChangeNothing) {
    // Starts from a non-zero opcode that no list here enables, so an accidental enable and an
    // accidental disable would both be seen.
    interpreter.extendedOpcode = 0x30;
    // Sub-commands 0 to 4 are mark, enable, disable, call and branch; these are the remaining
    // values of the four-bit field.
    for (std::uint32_t sub = 5; sub <= 15; ++sub) {
        walk({f3d::extendedControl(sub, markAddress), f3d::endList()});
        EXPECT_EQ(interpreter.extendedOpcode, 0x30) << sub;
        EXPECT_EQ(word(markAddress), 0u) << sub;
        EXPECT_TRUE(state.returnStack.empty()) << sub;
    }
    // The first magic is off by one, the second is zero, and the third loses bits 20 to 23 and
    // becomes 0xE0025464. The third also asks for a disable, so it would turn 0x30 into 0 if it
    // were accepted.
    walk({dl::Command{0xE0525465u, 0x10000064u}, dl::Command{0xE0000000u, 0x00000000u},
          dl::Command{0xE0525464u & 0xFF0FFFFFu, 0x20000000u}, f3d::endList()});
    EXPECT_EQ(interpreter.extendedOpcode, 0x30);
    // The walk went on past them.
    walk({dl::Command{0xE0525465u, 0x10000064u}, f3d::enableExtended(0x31), f3d::endList()});
    EXPECT_EQ(interpreter.extendedOpcode, 0x31);
}

TEST_F(ExtendedControlTest, BranchContinuesAtTheTarget) {
    writer(targetAddress).put({f3d::enableExtended(0x33), f3d::endList()});
    // A branch leaves nothing to return to: the target's end command ends the walk, and 0x44 is
    // never enabled.
    walk({f3d::extendedControl(4, targetAddress), f3d::enableExtended(0x44), f3d::endList()});
    EXPECT_EQ(interpreter.extendedOpcode, 0x33);
}

TEST_F(ExtendedControlTest, CallReturnsAfterTheControlCommand) {
    writer(targetAddress).put({f3d::enableExtended(0x33), f3d::extendedControl(0, markAddress), f3d::endList()});
    // The target enables 0x33 and the command after the call then replaces it with 0x44. The final
    // opcode therefore proves the return, and only the mark can prove that the target ran.
    walk({f3d::extendedControl(3, targetAddress), f3d::enableExtended(0x44), f3d::endList()});
    EXPECT_EQ(word(markAddress), 1u);               // the called list ran
    EXPECT_EQ(interpreter.extendedOpcode, 0x44);    // then the command after the call
    // The target's end command must take the call's entry off again, or the outer end command
    // would return once more instead of ending the walk.
    EXPECT_TRUE(state.returnStack.empty());
}

}  // namespace
