// The display-list walk, the raw RDP list walk and microcode selection.
#include "prism/prism_interpreter.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/interpreter/recording_rsp.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

namespace {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;
using Prism::DisplayList;
using Prism::GBIDatabase;
using Prism::MicrocodeFamily;

// Offsets from the start of RDRAM, not guest addresses. They lie 0x1000 apart while each block
// takes 0x200 bytes, so no microcode overwrites another. The lists of the tests are written from
// 0x200000 up, clear of them all.
constexpr std::uint32_t textF3DEX2 = 0x100000, dataF3DEX2 = 0x101000;
constexpr std::uint32_t textSpecial = 0x102000, dataSpecial = 0x103000;
constexpr std::uint32_t textZEX2 = 0x104000, dataZEX2 = 0x105000;
constexpr std::uint32_t textUnknown = 0x106000, dataUnknown = 0x107000;
constexpr std::uint32_t ucodeSize = 0x200;

// Guest memory holding synthetic microcode, and a database that knows three
// of them: plain F3DEX2, its 2.08H variant and F3DZEX2.
struct Microcode {
    // Has to be declared before the database: the constructor writes the blocks here first and
    // then fills the database with the hashes of what it wrote.
    test_support::GuestMemory memory;
    GBIDatabase database;

    Microcode() {
        // Registers one microcode as the database would know it: the text and data blocks are
        // hashed from the bytes just written and both point at the same row. The data seed is the
        // text seed plus 100, so seed 1 goes with 101. TheFirstRememberedPairIsZeroZero relies on
        // that to make a second copy.
        auto add = [&](std::uint32_t text, std::uint32_t data, std::uint32_t seed, const char* name) {
            dl::writeMicrocode(memory.rdram(), runtime::guest_base + text, ucodeSize, seed);
            dl::writeMicrocode(memory.rdram(), runtime::guest_base + data, ucodeSize, seed + 100);
            const Prism::GBIInstance* row = Prism::findGBIInstance(name);
            database.textSegments.push_back({ucodeSize, XXH3_64bits(memory.rdram() + text, ucodeSize), {row}});
            database.dataSegments.push_back({ucodeSize, XXH3_64bits(memory.rdram() + data, ucodeSize), {row}});
        };
        add(textF3DEX2, dataF3DEX2, 1, "F3DEX2_FIFO_2_08");
        add(textSpecial, dataSpecial, 2, "F3DEX2_NON_FIFO_2_08H");
        add(textZEX2, dataZEX2, 3, "F3DZEX2_NON_FIFO_2_08J");
        // Seeds 4 and 5 differ from the registered ones (1 to 3 and 101 to 103), and no hash of
        // these two blocks enters the database, so a load of this pair finds no row.
        dl::writeMicrocode(memory.rdram(), runtime::guest_base + textUnknown, ucodeSize, 4);
        dl::writeMicrocode(memory.rdram(), runtime::guest_base + dataUnknown, ucodeSize, 5);
    }
};

class InterpreterTest : public ::testing::Test {
protected:
    // The state keeps a view of the guest memory and of mi, and the interpreter gets the database,
    // so ucode and mi have to be constructed first. The member order below provides this.
    InterpreterTest() : state(ucode.memory.rdram(), &mi, [this] { ++interrupts; }), interpreter(ucode.database), rsp(&state) {
        state.ext.interpreter = &interpreter;
        interpreter.setup(&state);
        // The recorder stands where the handlers look for the RSP. What a command asks of it
        // becomes a line of text in rsp.calls, and the tests compare those lines.
        interpreter.rsp = &rsp;
        interpreter.setMessageSink([this](Prism::GBIMessageStream, std::string_view text) {
            // The sink gets a string_view, so the text is copied into a string that lasts until
            // the test compares it.
            messages.emplace_back(text);
        });
    }

    std::uint8_t* rdram() { return ucode.memory.rdram(); }
    // Three ways to name one place: at() and walk() take an offset into RDRAM, while the writer is
    // given the guest address, which is the offset plus guest_base. There is no bounds check here;
    // tests of the window's end pass offsets just below it.
    DisplayList* at(std::uint32_t offset) { return reinterpret_cast<DisplayList*>(rdram() + offset); }
    dl::Writer writer(std::uint32_t offset) { return dl::Writer(rdram(), runtime::guest_base + offset); }
    void walk(std::uint32_t offset) { interpreter.processDisplayLists(offset, at(offset)); }
    // Selects the decoder as a new task would, then drops the setGBI and setClipRatioAll lines
    // this load records. A test that starts with it sees only the calls of its own list.
    void selectF3DEX2() {
        interpreter.loadUCodeGBI(textF3DEX2, dataF3DEX2, true);
        ASSERT_NE(interpreter.currentGBI, nullptr);
        rsp.calls.clear();
    }

    // The order of the members is part of the setup. The state, the interpreter and the recorder
    // are built from ucode, mi and state, so those come first and are destroyed last.
    Microcode ucode;
    std::uint32_t mi = 0;
    int interrupts = 0;
    Prism::State state;
    Prism::Interpreter interpreter;
    test_support::RecordingRSP rsp;
    std::vector<std::string> messages;
};

using Calls = std::vector<std::string>;

TEST_F(InterpreterTest, CallContinuesAfterTheCallAndTheOuterEndEndsTheWalk) {
    selectF3DEX2();
    // The call pushes the address of tri 3, the inner end pops it, and the outer end finds the
    // stack empty and stops. Triangles 8 and 9 sit right behind an end and would show up if that
    // end let the walk run on.
    writer(0x200000).put({f3d::tri1(1, 1, 1), f3d::displayList(0x200100), f3d::tri1(3, 3, 3), f3d::endList(),
                          f3d::tri1(9, 9, 9)});
    writer(0x200100).put({f3d::tri1(2, 2, 2), f3d::endList(), f3d::tri1(8, 8, 8)});
    walk(0x200000);
    EXPECT_EQ(rsp.calls, (Calls{"tri(1, 1, 1)", "tri(2, 2, 2)", "tri(3, 3, 3)"}));
    EXPECT_TRUE(state.returnStack.empty());
    // Counts walks, not lists: two lists ran, yet the counter is 1. The address also stays that of
    // the outer list.
    EXPECT_EQ(state.displayListCounter, 1u);
    EXPECT_EQ(state.displayListAddress, 0x200000u);
}

TEST_F(InterpreterTest, BranchDoesNotPushSoItsEndReturnsToTheCaller) {
    selectF3DEX2();
    // Segment 6 holds the lists.
    writer(0x200000).put({f3d::segment(6, 0x200000), f3d::displayList(0x06000100), f3d::tri1(4, 4, 4), f3d::endList()});
    // Segment 6 starts at 0x200000, so 0x06000200 is offset 0x200200. The branch replaces the
    // current position without saving it. The end at 0x200200 therefore pops the entry the first
    // list pushed and goes on with tri 4, and tri 7 is never reached.
    writer(0x200100).put({f3d::branchList(0x06000200), f3d::tri1(7, 7, 7)});
    writer(0x200200).put({f3d::tri1(5, 5, 5), f3d::endList()});
    walk(0x200000);
    EXPECT_EQ(rsp.calls, (Calls{"setSegment(6, 0x200000)", "tri(5, 5, 5)", "tri(4, 4, 4)"}));
}

TEST_F(InterpreterTest, EndOnAnEmptyStackRunsOnlyThatCommand) {
    selectF3DEX2();
    // The triangle behind the end is the probe: it would be recorded if an end without a return
    // entry were simply skipped.
    writer(0x200000).put({f3d::endList(), f3d::tri1(1, 2, 3)});
    walk(0x200000);
    EXPECT_TRUE(rsp.calls.empty());
}

TEST_F(InterpreterTest, NullEntriesAreSkipped) {
    // A command without a handler costs one step of eight bytes, whatever its other bits hold, so
    // the walk stays in step and reaches the triangle.
    selectF3DEX2();
    // 0x09, 0x10 and 0xC8 have no handler in the F3DEX2 table.
    writer(0x200000).put({{0x09000000, 0}, {0x10FFFFFF, 0xFFFFFFFF}, {0xC8000000, 0}, f3d::tri1(1, 2, 3), f3d::endList()});
    walk(0x200000);
    EXPECT_EQ(rsp.calls, (Calls{"tri(1, 2, 3)"}));
}

// A handler is a plain function pointer and cannot capture the fixture, so the log is static. It
// outlives a test, which is why each user clears it first.
struct ExtendedLog {
    static inline std::vector<std::uint32_t> words;
    static void handler(Prism::State*, DisplayList** dl) { words.push_back((*dl)->w0); }
};

// Zero as the extended opcode means that the extension is off. If it were compared like other
// values, the first command of this list, whose top byte is 0x00, would go to the extended
// handler.
TEST_F(InterpreterTest, ExtendedOpcodeZeroRoutesNothingToTheExtendedHandler) {
    selectF3DEX2();
    ExtendedLog::words.clear();
    interpreter.extendedHandler = ExtendedLog::handler;
    writer(0x200000).put({{0x00000000, 0}, {0x64000001, 0}, f3d::endList()});
    walk(0x200000);
    EXPECT_TRUE(ExtendedLog::words.empty());

    // Switched on through the state, which passes the opcode to the interpreter. The same list
    // then sends 0x64000001 to the handler and still leaves the command with top byte 0x00 alone.
    state.enableExtendedGBI(0x64);
    EXPECT_EQ(interpreter.extendedOpcode, 0x64);
    walk(0x200000);
    EXPECT_EQ(ExtendedLog::words, (std::vector<std::uint32_t>{0x64000001}));
}

TEST_F(InterpreterTest, TheFirstRememberedPairIsZeroZero) {
    // Microcode at offset 0 that the database knows: it is never identified,
    // because (0, 0) counts as already selected.
    dl::writeMicrocode(rdram(), runtime::guest_base, ucodeSize, 1);
    // Seeds 1 and 101 give the same bytes as the registered F3DEX2 text and data, so their hashes
    // match at this address too. Identification depends on the contents, not on the place.
    dl::writeMicrocode(rdram(), runtime::guest_base + 0x200, ucodeSize, 101);
    // The data offset 0x200 makes this pair differ from the remembered (0, 0), so the lookup does
    // run.
    interpreter.loadUCodeGBI(0, 0x200, true);
    ASSERT_NE(interpreter.currentGBI, nullptr) << "the same bytes at another pair identify";
    Prism::Interpreter fresh(ucode.database);
    fresh.setup(&state);
    fresh.rsp = &rsp;
    rsp.calls.clear();
    // Loading drops the low three bits of both addresses, so 3 and 7 become 0. The pair equals the
    // one a new interpreter starts with, the lookup is skipped and no decoder is set. Without a
    // decoder there is no reset either, so nothing is recorded.
    fresh.loadUCodeGBI(0x3, 0x7, true);  // masked to (0, 0)
    EXPECT_EQ(fresh.currentGBI, nullptr);
    EXPECT_TRUE(rsp.calls.empty());
    // The local interpreter was set up on the same state and ends with this test, so the fixture's
    // own one is set up on it again.
    interpreter.setup(&state);
}

// The counter goes up before the decoder is looked at. Both a walk before any load and one after a
// failed identification therefore count, while their commands do not run.
TEST_F(InterpreterTest, WithoutADecoderTheWalkReturnsAtOnceButCountsTheList) {
    writer(0x200000).put({f3d::tri1(1, 2, 3), f3d::endList()});
    walk(0x200000);
    EXPECT_TRUE(rsp.calls.empty());
    EXPECT_EQ(state.displayListCounter, 1u);

    interpreter.loadUCodeGBI(textUnknown, dataUnknown, true);
    EXPECT_EQ(interpreter.currentGBI, nullptr);
    walk(0x200000);
    EXPECT_TRUE(rsp.calls.empty());
    EXPECT_EQ(state.displayListCounter, 2u);
}

TEST_F(InterpreterTest, SamePairIdentifiesOnceAndResetsEveryTime) {
    interpreter.loadUCodeGBI(textF3DEX2, dataF3DEX2, true);
    // 0x80100000 loses its top bit and 0x101003 its low three, which gives 0x100000 and 0x101000
    // again. The second load skips the lookup, so setGBI is recorded once, but it repeats the
    // reset, so setClipRatioAll is recorded twice.
    interpreter.loadUCodeGBI(textF3DEX2 | 0x80000000u, dataF3DEX2 + 3, true);  // the same pair once masked
    EXPECT_EQ(rsp.setGBICount, 1);
    EXPECT_EQ(rsp.calls, (Calls{"setGBI(7)", "setClipRatioAll(2)", "setClipRatioAll(2)"}));
    ASSERT_NE(interpreter.currentGBI, nullptr);
    EXPECT_EQ(interpreter.currentGBI->family, MicrocodeFamily::F3DEX2);
}

TEST_F(InterpreterTest, LoadFromACommandFlushesEvenWhenThePairIsUnchanged) {
    Prism::WorkloadQueue queue;
    state.ext.workloadQueue = &queue;
    Prism::Workload& workload = queue.writeSlot();
    // The flush turns the pending draw call into a game call of the workload, so the slot first
    // gets a framebuffer pair with a projection to hold it.
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0);
    workload.currentFramebufferPair().changeProjection(0, Prism::Projection::Type::Perspective);
    interpreter.loadUCodeGBI(textF3DEX2, dataF3DEX2, true);
    EXPECT_EQ(workload.gameCallCount, 0u);

    // One triangle is enough to make a draw call pending. After the flush the count is back at 0
    // and the workload holds one call, though setGBICount shows that the microcode was not
    // identified again.
    state.drawCall.triangleCount = 1;
    interpreter.loadUCodeGBI(textF3DEX2, dataF3DEX2, false);
    EXPECT_EQ(workload.gameCallCount, 1u);
    EXPECT_EQ(state.drawCall.triangleCount, 0u);
    EXPECT_EQ(rsp.setGBICount, 1);
    // fromTask true does not flush.
    state.drawCall.triangleCount = 1;
    interpreter.loadUCodeGBI(textF3DEX2, dataF3DEX2, true);
    EXPECT_EQ(workload.gameCallCount, 1u);
    EXPECT_EQ(rsp.calls, (Calls{"setGBI(7)", "setClipRatioAll(2)", "setClipRatioAll(2)", "setClipRatioAll(2)"}));
    // The queue is a local and is destroyed before the fixture's state. The pending triangle is
    // dropped and the pointer cleared, so that nothing is left that would lead to it.
    state.drawCall.triangleCount = 0;
    state.ext.workloadQueue = nullptr;
}

TEST_F(InterpreterTest, LoadMicrocodeCommandSelectsTheHalfWordPair) {
    selectF3DEX2();
    // The data address travels in the half word and the text address in the load itself, so the
    // half has to be written first. The load does not clear the half: branchW still gets 0x105000
    // as its target.
    writer(0x200000).put({f3d::rdpHalf1(dataZEX2), f3d::loadUCode(textZEX2), f3d::branchW(3, 0x1234), f3d::endList()});
    walk(0x200000);
    ASSERT_NE(interpreter.currentGBI, nullptr);
    EXPECT_EQ(interpreter.currentGBI->family, MicrocodeFamily::F3DZEX2);
    EXPECT_EQ(interpreter.lastTextAddress, textZEX2);
    EXPECT_EQ(interpreter.lastDataAddress, dataZEX2);
    // The rest of the list runs through the new table: opcode 4 is branchW.
    EXPECT_EQ(rsp.calls, (Calls{"setGBI(8)", "setClipRatioAll(2)", "branchW(0x105000, 3, 0x1234)"}));
}

// The load leaves no decoder behind, so there is no table for the next command and the walk stops
// before the triangle. The old F3DEX2 table is not kept as a fallback.
TEST_F(InterpreterTest, LoadOfUnknownMicrocodeEndsTheWalk) {
    selectF3DEX2();
    writer(0x200000).put({f3d::rdpHalf1(dataUnknown), f3d::loadUCode(textUnknown), f3d::tri1(1, 2, 3), f3d::endList()});
    walk(0x200000);
    EXPECT_EQ(interpreter.currentGBI, nullptr);
    EXPECT_TRUE(rsp.calls.empty());
}

// --- Guards -------------------------------------------------------------------

TEST_F(InterpreterTest, ReturnStackStopsAt1024Entries) {
    // Each round pushes one entry, up to 1024. The next call is ignored and the walk goes on to
    // the end behind it. Every end then returns to another end until the stack is empty, so the
    // walk finishes by itself, with the stack unwound.
    selectF3DEX2();
    // A list that calls itself before its end: without the guard the stack
    // grows for ever.
    writer(0x200000).put({f3d::tri1(1, 1, 1), f3d::displayList(0x200000), f3d::endList()});
    rsp.recording = false;
    walk(0x200000);
    EXPECT_TRUE(state.returnStack.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Display list call ignored: the return stack holds 1024 entries.\n");
    // One line per task.
    walk(0x200000);
    EXPECT_EQ(messages.size(), 1u);
    // A load from a task, even of the same pair, starts a new task as far as the message is
    // concerned, so the third walk may report again.
    interpreter.loadUCodeGBI(textF3DEX2, dataF3DEX2, true);
    walk(0x200000);
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(InterpreterTest, ReturnStackDepthIsExactly1024) {
    selectF3DEX2();
    // Each call of the chain pushes once; count how deep it got from the ends
    // run: 1025 lists are entered (the outer one and 1024 calls).
    writer(0x200000).put({f3d::tri1(0, 0, 0), f3d::displayList(0x200000), f3d::endList()});
    walk(0x200000);
    // The list entered last still draws its triangle; it is its own call, the 1025th, that is
    // ignored. A limit off by one either way would give 1024 or 1026.
    EXPECT_EQ(rsp.calls.size(), 1025u);
}

TEST_F(InterpreterTest, WalkStopsAfter2To24Commands) {
    // A branch pushes nothing, so the guard on the return stack cannot catch this loop. Only the
    // count of commands ends it, at 2 to the power of 24, which is 16777216.
    selectF3DEX2();
    // A branch to itself never ends on its own.
    writer(0x200000).put({f3d::branchList(0x200000)});
    walk(0x200000);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Display list walk stopped after 16777216 commands.\n");
}

TEST_F(InterpreterTest, BranchOutsideTheGuestWindowEndsTheWalk) {
    selectF3DEX2();
    // Needed for an address with bit 31 set to be taken directly instead of through the segment
    // table.
    state.setExtendedRDRAM(true);
    // 0xFFFFFFF8 with bit 31 set is the direct address 0x7FFFFFF8: past the
    // 512 MiB window.
    writer(0x200000).put({f3d::displayList(0xFFFFFFF8u), f3d::tri1(1, 1, 1), f3d::endList()});
    walk(0x200000);
    // The call does not come back either: the walk is over, so the triangle behind it in the outer
    // list is not drawn.
    EXPECT_TRUE(rsp.calls.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Display list walk stopped at a command outside guest memory: the commands after it did not run.\n");
}

TEST_F(InterpreterTest, UnalignedBranchTargetEndsTheWalk) {
    selectF3DEX2();
    state.setExtendedRDRAM(true);
    // With extended RDRAM a direct address keeps its low bits: 0x80200103 is
    // offset 0x200103, inside the window but not on a word.
    writer(0x200000).put({f3d::displayList(0x80200103u), f3d::tri1(1, 1, 1), f3d::endList()});
    // Offset 0x200103 leaves 3 when divided by 4. The walk stops at the target and does not round
    // it down to 0x200100.
    walk(0x200000);
    EXPECT_TRUE(rsp.calls.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Display list walk stopped at a command at an unaligned address: the commands after it did not run.\n");
}

// A guard that stops the walk inside a called list leaves no return entry: the
// next task's outermost end ends its own walk instead of returning into the
// earlier task's list.
TEST_F(InterpreterTest, AGuardStopInACalledListLeavesNothingForTheNextTask) {
    // The called list of each case ends in a different guard. All of them strike while the entry
    // of the outer call is still on the stack, which is the state a stop has to clean up.
    struct Case {
        const char* guard;
        std::vector<dl::Command> called;
    };
    const Case cases[] = {
        {"target outside the window", {f3d::displayList(0xFFFFFFF8u)}},
        {"target off a word", {f3d::displayList(0x80200103u)}},
        {"command limit", {f3d::branchList(0x200100)}},
        {"load of unknown microcode", {f3d::rdpHalf1(dataUnknown), f3d::loadUCode(textUnknown)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guard);
        // Begins the case as a new task with a known decoder. The reload before task 2 matters
        // most in the last case, where the unknown microcode has left no decoder.
        interpreter.loadUCodeGBI(textF3DEX2, dataF3DEX2, true);
        ASSERT_NE(interpreter.currentGBI, nullptr);
        state.setExtendedRDRAM(true);
        rsp.calls.clear();
        // Task 1: a call into a list that a guard stops.
        writer(0x200000).put({f3d::displayList(0x200100), f3d::tri1(1, 1, 1), f3d::endList()});
        writer(0x200100).put(c.called);
        rsp.recording = false;
        walk(0x200000);
        rsp.recording = true;
        EXPECT_TRUE(state.returnStack.empty());

        // Task 2 draws only its own commands.
        interpreter.loadUCodeGBI(textF3DEX2, dataF3DEX2, true);
        ASSERT_NE(interpreter.currentGBI, nullptr);
        rsp.calls.clear();
        // A leftover entry would point at 0x200008, the command after the call of task 1. The end
        // would then return there and draw tri(1, 1, 1). With an empty stack it just ends the
        // walk, before tri 9.
        writer(0x300000).put({f3d::endList(), f3d::tri1(9, 9, 9)});
        walk(0x300000);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(rsp.calls.empty()) << rsp.calls.front();
        EXPECT_TRUE(state.returnStack.empty());
    }
}

TEST_F(InterpreterTest, TextureRectangleAtTheWindowEndIsNotReadPastIt) {
    selectF3DEX2();
    // A texture rectangle in a display list takes three commands, 24 bytes. Only the first eight
    // fit below the end of the window, so the walk has to stop before the handler looks at the
    // other two.
    const std::uint32_t last = std::uint32_t(runtime::guest_window_size) - 8;
    writer(last).put(dl::rdp::texRectList({}).front());
    walk(last);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Display list walk stopped at a command outside guest memory: the commands after it did not run.\n");
}

// --- Raw RDP lists ------------------------------------------------------------

// A raw-list decoder whose handlers log the opcode and the words they get.
struct RawLog {
    struct Entry {
        std::uint32_t op;
        std::vector<std::uint32_t> words;
        const DisplayList* where;
        // The place is left out: the same command may run straight from guest memory or from the
        // buffer that joins its pieces, and counts as equal if its words are the same.
        friend bool operator==(const Entry& a, const Entry& b) { return a.op == b.op && a.words == b.words; }
    };
    static inline std::vector<Entry> entries;
    static void handler(Prism::State* state, DisplayList** dl) {
        const std::uint32_t op = ((*dl)->w0 >> 24) & 0x3F;
        // The length counts commands of eight bytes, so a fill colour logs two words and a full
        // triangle of 22 commands logs 44. The handler reads them all at once, so the list walk
        // has to have the whole command in one piece before it calls.
        const std::uint32_t length = state->rdp->commandWordLengths[op];
        Entry e{op, {}, *dl};
        for (std::uint32_t i = 0; i < length; ++i) {
            e.words.push_back((*dl)[i].w0);
            e.words.push_back((*dl)[i].w1);
        }
        entries.push_back(e);
    }
};

class RawListTest : public InterpreterTest {
protected:
    // Raw lists decode through the RDP's own table, not through currentGBI, so these tests load no
    // microcode. Filling every entry makes even opcodes that have no handler of their own show up
    // in the log.
    void SetUp() override {
        for (auto& h : rawGBI.handlers) h = RawLog::handler;
        state.rdp->gbi = &rawGBI;
        RawLog::entries.clear();
    }
    // The end is exclusive, and both offsets count bytes, so a range can stop in the middle of a
    // command.
    void run(std::uint32_t start, std::uint32_t end) {
        interpreter.processRDPLists(start, reinterpret_cast<DisplayList*>(rdram() + start),
                                    reinterpret_cast<DisplayList*>(rdram() + end));
    }
    Prism::GBI rawGBI;
};

TEST_F(RawListTest, TriangleSplit100And76RunsOnceFromTheBuffer) {
    const std::array<dl::rdp::TriangleVertex, 3> v{{{.x = 10, .y = 10, .w = 4000},
                                                    {.x = 50, .y = 20, .w = 4000},
                                                    {.x = 20, .y = 40, .w = 4000}}};
    const auto tri = dl::rdp::triangle(v, true, true, true, false);
    // 4 commands of edges, 8 of shade, 8 of texture and 2 of depth make 22, or 176 bytes. The
    // opcode is 8 + 4 + 2 + 1 = 0x0F.
    ASSERT_EQ(tri.size() * 8, 176u);
    writer(0x300000).put(tri);
    run(0x300000, 0x300000 + 100);
    EXPECT_TRUE(RawLog::entries.empty());
    EXPECT_EQ(state.rdp->pendingCommand.bytesHeld, 100u);
    EXPECT_EQ(state.rdp->pendingCommand.bytesMissing, 76u);
    run(0x300000 + 100, 0x300000 + 176);
    ASSERT_EQ(RawLog::entries.size(), 1u);
    EXPECT_EQ(RawLog::entries[0].op, 0x0Fu);
    // The command ran from the pending buffer, because its two parts were never seen in one range.
    EXPECT_EQ(RawLog::entries[0].where, state.rdp->pendingCommand.commands());
    EXPECT_EQ(RawLog::entries[0].words.front(), tri.front().w0);
    EXPECT_EQ(RawLog::entries[0].words.back(), tri.back().w1);
    EXPECT_EQ(state.displayListCounter, 2u);
}

TEST_F(RawListTest, CutAtEveryByteRunsEveryCommandOnceInOrder) {
    const std::array<dl::rdp::TriangleVertex, 3> v{
        {{.x = 3, .y = 1.5, .w = 3000}, {.x = 60, .y = 9, .w = 5000}, {.x = 30, .y = 33.75, .w = 7000}}};
    dl::Writer w = writer(0x300000);
    w.put(dl::rdp::setFillColor(0x12345678));
    w.put(dl::rdp::triangle(v, true, true, true, true));
    w.put(dl::rdp::texRectRaw({.ulx = 4, .uly = 8, .lrx = 40, .lry = 80, .tile = 1, .s = 5, .t = 6}));
    w.put(dl::rdp::triangle(v, false, false, true, false));
    w.put({0x01000000u, 0x11111111u});  // no handler's opcode in the console's table; still length 1
    w.put(dl::rdp::setEnvColor(0xFF000080));
    // The commands take 8 + 176 + 16 + 48 + 8 + 8 bytes, so the list ends at byte 264.
    const std::uint32_t end = w.address() - runtime::guest_base;

    run(0x300000, end);
    const auto whole = RawLog::entries;
    ASSERT_EQ(whole.size(), 6u);
    // Both ends are included, so the first or the second piece may be empty. A cut at byte 13
    // holds 5 bytes of the triangle that starts at 8. The second piece starts off a word, but it
    // first completes that triangle and then goes on at byte 184, which is aligned again.
    for (std::uint32_t cut = 0x300000; cut <= end; ++cut) {
        RawLog::entries.clear();
        run(0x300000, cut);
        run(cut, end);
        EXPECT_EQ(RawLog::entries, whole) << "cut at byte " << (cut - 0x300000);
        EXPECT_EQ(state.rdp->pendingCommand.bytesMissing, 0u);
    }
    // Three pieces.
    RawLog::entries.clear();
    // Both cuts fall into the same triangle, so the middle piece of eight bytes adds to the
    // pending command without completing it.
    run(0x300000, 0x300000 + 13);
    run(0x300000 + 13, 0x300000 + 21);
    run(0x300000 + 21, end);
    EXPECT_EQ(RawLog::entries, whole);
}

TEST_F(RawListTest, PartialLastCommandStaysPending) {
    writer(0x300000).put({dl::rdp::setFillColor(1), dl::rdp::setFillColor(2)});
    // 12 bytes are one whole command and half of the next. The half is kept for a later range and
    // does not run.
    run(0x300000, 0x300000 + 12);
    EXPECT_EQ(RawLog::entries.size(), 1u);
    EXPECT_EQ(state.rdp->pendingCommand.bytesHeld, 4u);
    EXPECT_EQ(state.rdp->pendingCommand.bytesMissing, 4u);
}

TEST_F(RawListTest, NullOrEmptyRangeRunsNothingButCountsAndChecks) {
    writer(0x300000).put(dl::rdp::setFillColor(1));
    interpreter.processRDPLists(0x300000, at(0x300000), nullptr);
    // The end lies before the start. The range counts as empty and is not turned into a huge
    // length.
    run(0x300008, 0x300000);
    EXPECT_TRUE(RawLog::entries.empty());
    EXPECT_EQ(state.displayListCounter, 2u);
    EXPECT_FALSE(state.rdramCheckPending);
}

TEST_F(RawListTest, ExtendedOpcodeAbove0x3FNeverMatches) {
    ExtendedLog::words.clear();
    interpreter.extendedHandler = ExtendedLog::handler;
    writer(0x300000).put({{0x64000000u, 0}, {0x24000000u, 0}, {0, 0}});
    interpreter.extendedOpcode = 0x64;
    // The opcode of a raw command has six bits, so 0x64 is read as 0x24 and can never equal 0x64.
    // As a texture rectangle it also takes the second command as its own, which leaves two entries
    // for three commands.
    run(0x300000, 0x300018);
    EXPECT_TRUE(ExtendedLog::words.empty());
    ASSERT_EQ(RawLog::entries.size(), 2u);
    EXPECT_EQ(RawLog::entries[0].op, 0x24u);  // 0x64 & 0x3F: a texture rectangle of two words
    EXPECT_EQ(RawLog::entries[1].op, 0x00u);

    // Now the masked 0x64 matches as well as the real 0x24. The extended handler does not move the
    // pointer, so each takes one command, and only the last one is left for the raw table.
    interpreter.extendedOpcode = 0x24;
    RawLog::entries.clear();
    run(0x300000, 0x300018);
    EXPECT_EQ(ExtendedLog::words.size(), 2u);
    EXPECT_EQ(RawLog::entries.size(), 1u);
}

// An odd start is accepted only when it continues a command that is already pending, as in the
// cuts above. Here nothing is held, so the range is refused as a whole.
TEST_F(RawListTest, UnalignedStartWithNothingPendingRunsNothing) {
    writer(0x300000).put({dl::rdp::setFillColor(1), dl::rdp::setFillColor(2)});
    run(0x300002, 0x300010);
    EXPECT_TRUE(RawLog::entries.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Display list walk stopped at a command at an unaligned address: the commands after it did not run.\n");
}

TEST_F(RawListTest, EndBeyondTheWindowIsCutThere) {
    const std::uint32_t last = std::uint32_t(runtime::guest_window_size) - 8;
    writer(last).put(dl::rdp::setFillColor(7));
    // The end lies 8000 bytes after a start that has room for one command. That command runs, the
    // rest of the range is cut off, and one message reports it.
    interpreter.processRDPLists(last, at(last), at(last) + 1000);
    ASSERT_EQ(RawLog::entries.size(), 1u);
    EXPECT_EQ(messages.size(), 1u);
}

}  // namespace
