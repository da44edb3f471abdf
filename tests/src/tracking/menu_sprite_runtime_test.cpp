// The menu-sprite runtime over synthetic guest memory: draws played as the
// hooks make them (before-call, rectangles appended at the write position,
// after-call), the element ids they get frame by frame, and the snapshots
// handed from the submitting thread to the consuming one.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/sha256.hpp"
#include "menu_sprite_runtime_internal.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "tracking_test_memory.hpp"

namespace {

using namespace test_support;
using kesvara::MenuSpriteObservation;
using kesvara::MenuSpriteSemanticScope;
using kesvara::MenuSpriteTaskSnapshot;
using kesvara::TransformTaskFingerprint;
using tracking_test::buffer_a;
using SpriteRuntime = kesvara::menu_detail::Runtime;
using Commands = std::unordered_map<std::uint32_t, std::uint32_t>;

constexpr std::uint32_t buffer_b = 0x800E0380u;
constexpr std::uint32_t sprite_pool = 0x8013C47Cu;
constexpr std::uint32_t text_pool = 0x801650DCu;
// Records lie 60 bytes apart: sprite(3) is 0x8013C47C + 180 = 0x8013C530.
constexpr std::uint32_t sprite(std::uint32_t slot) { return sprite_pool + 60 * slot; }
// Text records are 40 bytes apart, so text(5) is 0x801650DC + 200 = 0x801651A4.
constexpr std::uint32_t text(std::uint32_t slot) { return text_pool + 40 * slot; }
constexpr std::uint32_t outside_pools = 0x80200000u;
constexpr std::uint64_t semantic_bit = std::uint64_t{1} << 63;

// A task whose list lies in `buffer`, with a menu microcode pair or another.
TransformTaskFingerprint task_in(std::uint32_t buffer, bool menu_microcode = true, std::uint32_t size = 0x100) {
    // The list starts 8 bytes into the buffer: for buffer_b the task points at 0x800E0388. The
    // size takes part in telling tasks apart, so tests vary it to queue two different tasks for
    // one buffer.
    return {buffer + 8, menu_microcode ? 0x80069AD0u : 0x80070000u, menu_microcode ? 0x80099EF0u : 0x80099EF0u,
            size};
}

// Holds guest memory and a runtime that already has a frame open on buffer_a. Draws move the write
// pointer in that memory, and the runtime learns what was drawn by reading it. The members are
// public because the case tables use plain function pointers that reach them through a MenuRuntime
// reference.
class MenuRuntime : public ::testing::Test {
public:
    void SetUp() override {
        set_pal_screen(ram, PalScreen::low_resolution);
        set_pal_gfx(ram, 0, buffer_a);
        runtime.begin_frame(ram.span());
        ASSERT_TRUE(runtime.frame_open());
    }

    // Starts the next game frame with the display list in `buffer`.
    void next_frame(std::uint32_t buffer = buffer_a) {
        // The buffer must be set before begin_frame, which takes it from guest memory. Setting it
        // also puts the write position back, so the same draws land at the same addresses as in an
        // earlier frame on that buffer.
        set_pal_gfx(ram, 0, buffer);
        runtime.begin_frame(ram.span());
    }

    std::uint32_t position() const { return ram.word(pal_gfx_pointer); }

    // Appends a texture rectangle at the write position; returns its
    // physical address.
    std::uint32_t append_rectangle(std::uint32_t x = 0) {
        // A rectangle is three 8-byte commands with opcodes 0xE4, 0xE1 and 0xF1, 24 bytes in all.
        // The argument goes into the low bits of the first word, which lets rectangles of one draw
        // differ.
        const std::uint32_t at = position();
        const std::uint32_t words[6] = {0xE4000000u | x, 0, 0xE1000000u, 0, 0xF1000000u, 0x04000400u};
        for (std::uint32_t i = 0; i < 6; ++i) ram.set_word(at + 4 * i, words[i]);
        // The after-call finds the new commands by where the write position now stands, so the
        // pointer has to move past all 24 bytes.
        ram.set_word(pal_gfx_pointer, at + 24);
        // Snapshots key their commands by physical address. The mask keeps the low 23 bits, an
        // offset within 8 MiB: 0x800E0388 becomes 0x0E0388.
        return at & 0x7FFFFFu;
    }
    // Writes one bare 8-byte command, used for commands that are no rectangle and to build broken
    // or extended ones piece by piece.
    void append_command(std::uint32_t w0, std::uint32_t w1 = 0) {
        const std::uint32_t at = position();
        ram.set_word(at, w0);
        ram.set_word(at + 4, w1);
        ram.set_word(pal_gfx_pointer, at + 8);
    }

    // One draw through the hooks' calls; the physical addresses of its rectangles.
    std::vector<std::uint32_t> draw(std::uint64_t record, std::uint32_t rectangles = 1, bool as_text = false) {
        // The before-call's observation has to be handed to the after-call, and the rectangles
        // must be appended between the two, since that stretch of the list is what gets attributed
        // to the record.
        const MenuSpriteObservation observation =
            as_text ? runtime.observe_text_before(ram.span(), record) : runtime.observe_sprite_before(ram.span(), record);
        std::vector<std::uint32_t> appended;
        for (std::uint32_t i = 0; i < rectangles; ++i) appended.push_back(append_rectangle(i));
        runtime.observe_after(ram.span(), observation);
        return appended;
    }

    // The element ids of the open frame, taken by a task started for its buffer.
    Commands frame_commands(std::uint32_t buffer = buffer_a) {
        // Call it once per frame: the first task submitted for an open frame takes its snapshot,
        // and a later one gets an empty table. Submit and consume need the same task, because a
        // mismatch at the head of the queue shuts the runtime down.
        const TransformTaskFingerprint task = task_in(buffer);
        runtime.submit(1, task, ram.span());
        const auto snapshot = runtime.consume(task, ram.span());
        EXPECT_NE(snapshot, nullptr);
        return snapshot ? snapshot->commands : Commands{};
    }

    SyntheticGuestRam ram;
    // The second argument is the first element id to hand out, which is why the ids expected in
    // these tests start at 1.
    SpriteRuntime runtime{true, 1};
};

// An id belongs to a record together with the count of its draws within the frame. Sprite 3 drawn
// twice gives 1 and 2, and the count starts over in the next frame, so the same two ids return.
TEST_F(MenuRuntime, ASpriteDrawnTwiceIsTwoElementsWithTheSameIdsNextFrame) {
    const auto first = draw(sprite(3));
    const auto second = draw(sprite(3));
    EXPECT_EQ(frame_commands(), (Commands{{first[0], 1}, {second[0], 2}}));
    next_frame();
    const auto again_first = draw(sprite(3));
    const auto again_second = draw(sprite(3));
    EXPECT_EQ(frame_commands(), (Commands{{again_first[0], 1}, {again_second[0], 2}}));
}

TEST_F(MenuRuntime, AReinitialisedRecordGetsNewIds) {
    const auto before = draw(sprite(7));
    EXPECT_EQ(frame_commands(), (Commands{{before[0], 1}}));
    next_frame();
    // The slot may now show something else, so its old id must not carry over. The next draw gets
    // 2, not a reused 1; otherwise two unrelated pictures could be paired.
    runtime.observe_sprite_initialization(sprite(7));
    const auto after = draw(sprite(7));
    EXPECT_EQ(frame_commands(), (Commands{{after[0], 2}}));
}

// Ids are handed out per rectangle and not per draw: the draw without rectangles takes none, the
// draw of three takes 1 to 3, and the next draw gets 4.
TEST_F(MenuRuntime, EachRectangleOfADrawIsOneElementAndAnEmptyDrawUsesNoId) {
    EXPECT_TRUE(draw(sprite(1), 0).empty());
    const auto three = draw(sprite(2), 3);
    append_command(0xE7000000u);  // a command between draws is not a rectangle
    const auto one = draw(sprite(4), 1);
    EXPECT_EQ(frame_commands(), (Commands{{three[0], 1}, {three[1], 2}, {three[2], 3}, {one[0], 4}}));
}

// The scan has to know how long each command is. The extended rectangle fills 24 bytes and is
// keyed by its first command; the 0x64000005 command fills 16, and stepping through it 8 bytes at
// a time would take its second half for the start of a rectangle.
TEST_F(MenuRuntime, ExtendedRectanglesCountAndScissorsAreSkipped) {
    const MenuSpriteObservation observation = runtime.observe_sprite_before(ram.span(), sprite(5));
    const std::uint32_t extended = position() & 0x7FFFFFu;
    append_command(0x64000002u);
    append_command(0, 0);
    append_command(0, 0);
    append_command(0x64000005u);  // its second half looks like a rectangle, but is not one
    append_command(0xE4000000u);
    const std::uint32_t last = append_rectangle();
    runtime.observe_after(ram.span(), observation);
    EXPECT_EQ(frame_commands(), (Commands{{extended, 1}, {last, 2}}));
}

// Only state 2, the byte at + 4, lets a record of the text pool be observed. The byte at + 5 is
// held at 1 so that the separate rule for a zero there cannot decide the result.
TEST_F(MenuRuntime, TextRecordsAreObservedOnlyInTheirTextState) {
    struct Case {
        std::uint8_t state;
        bool observed;
    };
    for (const Case c : {Case{2, true}, Case{1, false}, Case{0, false}, Case{3, false}}) {
        SCOPED_TRACE(int{c.state});
        ram.set_byte(text(5) + 4, c.state);
        ram.set_byte(text(5) + 5, 1);
        EXPECT_EQ(runtime.observe_text_before(ram.span(), text(5)).valid, c.observed);
    }
}

TEST_F(MenuRuntime, DrawsOutsideThePoolsAreNamedOnlyByTheThreadsScope) {
    ram.set_word(outside_pools + 20, 0x80210000u);
    EXPECT_FALSE(runtime.observe_sprite_before(ram.span(), outside_pools).valid);
    std::vector<std::uint32_t> first, second;
    {
        // The name holds for as long as this object lives. Two draws inside one scope are counted
        // apart and get ids 1 and 2; once the block ends, the same record is refused again.
        MenuSpriteSemanticScope scope(0x4D41494E45584954ull);  // "MAINEXIT"
        first = draw(outside_pools);
        second = draw(outside_pools);
    }
    EXPECT_FALSE(runtime.observe_sprite_before(ram.span(), outside_pools).valid);
    EXPECT_EQ(frame_commands(), (Commands{{first[0], 1}, {second[0], 2}}));
}

// Two draws in one scope can be numbered, but two scopes with the same id and the same look cannot
// be told apart. The whole frame is dropped instead of guessing, and its task still receives a
// snapshot, an empty one.
TEST_F(MenuRuntime, TwoScopesOfOneIdDrawingTheSameLookDropTheFrame) {
    { MenuSpriteSemanticScope scope(42); draw(outside_pools); }
    { MenuSpriteSemanticScope scope(42); draw(outside_pools); }
    EXPECT_FALSE(runtime.frame_open());
    EXPECT_TRUE(frame_commands().empty());
}

TEST_F(MenuRuntime, AnAfterCallFromThePreviousFrameIsIgnored) {
    // The after-call for this observation comes only once the next frame is open and has a
    // rectangle of its own. Accepting it would credit that rectangle to the wrong draw, so it is
    // ignored without dropping the new frame.
    const MenuSpriteObservation stale = runtime.observe_sprite_before(ram.span(), sprite(1));
    next_frame();
    append_rectangle();
    runtime.observe_after(ram.span(), stale);
    EXPECT_TRUE(runtime.frame_open());
    EXPECT_TRUE(frame_commands().empty());
}

TEST_F(MenuRuntime, CanvasRangesEndAtTheBufferLimit) {
    struct Case {
        std::uint32_t end;
        bool kept;
    };
    // The end of a range may equal the buffer start plus 0x10008, which is 0x10000 bytes counted
    // from the list start at + 8. One command further, at + 0x10010, the frame is dropped.
    for (const Case c : {Case{buffer_a + 0x10008u, true}, Case{buffer_a + 0x10010u, false}}) {
        SCOPED_TRACE(c.end);
        next_frame();
        const std::uint32_t start = c.end - 24;
        ram.set_word(start, 0xE4000000u);
        ram.set_word(start + 8, 0xE1000000u);
        ram.set_word(start + 16, 0xF1000000u);
        // A canvas range is passed as explicit start and end addresses, so the rectangle is
        // written straight into memory and the write pointer stays where it was.
        runtime.observe_canvas(ram.span(), 7, start, c.end);
        EXPECT_EQ(runtime.frame_open(), c.kept);
        EXPECT_EQ(frame_commands().size(), c.kept ? 1u : 0u);
    }
}

TEST_F(MenuRuntime, InconsistentFramesAreDropped) {
    struct Case {
        // Lambdas without captures convert to this pointer type; they get the fixture as an
        // argument because they cannot capture it.
        const char* name;
        void (*play)(MenuRuntime&);
    };
    // Each row makes the recorded commands contradict each other or the buffer. The frame is then
    // dropped whole, since a partial table could attach ids to the wrong rectangles. The last
    // row's range lies in the 8 bytes before the list starts.
    const Case cases[] = {
        {"buffer switched mid-frame",
         [](MenuRuntime& t) {
             t.draw(sprite(1));
             // The write position moves to another buffer without a begin_frame, so the second
             // draw does not belong to the open frame's buffer.
             set_pal_gfx(t.ram, 0, buffer_b);
             t.draw(sprite(2));
         }},
        {"command mapped twice",
         [](MenuRuntime& t) {
             const std::uint32_t start = t.position();
             t.append_rectangle();
             t.runtime.observe_canvas(t.ram.span(), 1, start, t.position());
             t.runtime.observe_canvas(t.ram.span(), 2, start, t.position());
         }},
        {"broken rectangle",
         [](MenuRuntime& t) {
             const MenuSpriteObservation o = t.runtime.observe_sprite_before(t.ram.span(), sprite(1));
             t.append_command(0xE4000000u);
             t.append_command(0xE1000000u);
             // The third command of a rectangle must have opcode 0xF1; this one has 0xE7.
             t.append_command(0xE7000000u);
             t.runtime.observe_after(t.ram.span(), o);
         }},
        {"truncated rectangle",
         [](MenuRuntime& t) {
             const MenuSpriteObservation o = t.runtime.observe_sprite_before(t.ram.span(), sprite(1));
             t.append_command(0xE4000000u);
             // The range ends here, 16 bytes into a rectangle that needs 24.
             t.append_command(0xE1000000u);
             t.runtime.observe_after(t.ram.span(), o);
         }},
        {"range before the buffer",
         [](MenuRuntime& t) { t.runtime.observe_canvas(t.ram.span(), 1, buffer_a, buffer_a + 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dropping lasts only for the current frame, so starting the next one is enough to reset
        // the runtime between rows.
        next_frame();
        c.play(*this);
        EXPECT_FALSE(runtime.frame_open());
        draw(sprite(9));  // nothing more is recorded in a dropped frame
        // The current buffer is read from memory because the first row leaves buffer_b selected,
        // not buffer_a.
        EXPECT_TRUE(frame_commands(ram.word(0x800A4AA4u)).empty());
    }
}

// Ids are never reused after the last one, because a repeated id could pair two different
// elements. Frames made only of known elements go on working.
TEST(MenuRuntimeIds, AWrappedIdSpaceDropsEveryFrameWithANewElement) {
    SyntheticGuestRam ram;
    set_pal_screen(ram, PalScreen::low_resolution);
    set_pal_gfx(ram, 0, buffer_a);
    SpriteRuntime runtime{true, 0xFFFFFFFFu};
    const auto frame = [&](std::initializer_list<std::uint32_t> slots) {
        set_pal_gfx(ram, 0, buffer_a);
        runtime.begin_frame(ram.span());
        Commands drawn;
        for (std::uint32_t slot : slots) tracking_test::draw_rectangle_sprite(runtime, ram, sprite(slot));
        // Read before the submit, so that it tells whether drawing alone dropped the frame.
        const bool open = runtime.frame_open();
        runtime.submit(1, task_in(buffer_a), ram.span());
        const auto snapshot = runtime.consume(task_in(buffer_a), ram.span());
        return std::pair{open, snapshot->commands.size()};
    };
    EXPECT_EQ(frame({1}), (std::pair{true, std::size_t{1}}));  // takes the last id, 0xFFFFFFFF
    // Sprite 1 still has its id, but sprite 2 needs a new one and none is left. The whole frame is
    // dropped, so sprite 1 is missing from the snapshot too.
    EXPECT_EQ(frame({1, 2}), (std::pair{false, std::size_t{0}}));
    EXPECT_EQ(frame({2}), (std::pair{false, std::size_t{0}}));
    EXPECT_EQ(frame({1}), (std::pair{true, std::size_t{1}}));  // a known element still draws
}

// A change in any one of the three bytes marks another scene, where the same slot may hold a
// different picture. In the first round sprite 1 goes from id 1 to 2.
TEST_F(MenuRuntime, AChangedSceneByteGivesEveryElementANewId) {
    for (const std::uint32_t scene_byte : {0x8013B446u, 0x8013B44Cu, 0x8013B452u}) {
        SCOPED_TRACE(scene_byte);
        next_frame();
        const auto before = draw(sprite(1));
        const std::uint32_t id = frame_commands().at(before[0]);
        // The byte changes between two frames, after the old id was read, and takes effect with
        // the next begin_frame.
        ram.set_byte(scene_byte, ram.byte(scene_byte) + 1);
        next_frame();
        const auto after = draw(sprite(1));
        // One sprite is drawn, so exactly one new id is taken and the difference is 1.
        EXPECT_EQ(frame_commands().at(after[0]), id + 1);
    }
}

TEST_F(MenuRuntime, ScreensThatAreNoMenuScreenOpenNoFrame) {
    struct Case {
        const char* name;
        std::uint32_t address;
        std::uint32_t word;
    };
    for (const Case c : {Case{"screen record", 0x8009E02Cu, 0x8013B400u}, Case{"screen size", 0x8013B42Cu, 0x02800220u},
                         Case{"current buffer", 0x800A4AA4u, 0x800D0328u}}) {
        SCOPED_TRACE(c.name);
        next_frame();
        // An open frame is required first, to show that begin_frame closes it when it finds no
        // menu screen and does not leave the old one running.
        ASSERT_TRUE(runtime.frame_open());
        const std::uint32_t saved = ram.word(c.address);
        ram.set_word(c.address, c.word);
        // Called directly because next_frame would set the display list state in memory again
        // before starting the frame.
        runtime.begin_frame(ram.span());
        EXPECT_FALSE(runtime.frame_open());
        // Putting the word back keeps each row to a single wrong value.
        ram.set_word(c.address, saved);
    }
}

// A text draw reads its bytes at + 4 and + 5 and its word at + 20: the
// highest record it takes is at 0x7FFFDC, and only at a multiple of 4.
TEST_F(MenuRuntime, ATextDrawNearTheTopOfGuestMemory) {
    // These records lie outside the text pool and would be refused without a scope, whatever their
    // address.
    MenuSpriteSemanticScope scope(7);
    struct Case {
        std::uint32_t record;
        bool valid;
    };
    // 0x7FFFDC is 36 bytes below the 8 MiB end and is accepted; 0x7FFFE0, 4 bytes higher, is not.
    // 0x7FFFDA is low enough but is no multiple of 4.
    for (const Case c : {Case{0x807FFFDCu, true}, Case{0x807FFFD0u, true}, Case{0x807FFFE0u, false},
                         Case{0x807FFFDAu, false}}) {
        SCOPED_TRACE(c.record);
        // A nonzero byte here keeps the word at + 20 from deciding the outcome, which leaves only
        // the address to be tested.
        ram.set_byte(c.record + 5, 1);
        EXPECT_EQ(runtime.observe_text_before(ram.span(), c.record).valid, c.valid);
    }
}

// A text draw is refused only when its byte at + 5 is 0 and its word at + 20
// is no guest address; with any other byte at + 5 the word may hold anything,
// and the word at + 48 (past a 40-byte text record: the next record's field)
// is never read.
TEST_F(MenuRuntime, ATextDrawIsRefusedOnlyForAZeroKindWithoutAGuestAddress) {
    // The bit pattern of 1.0f. Read as an address it lies in neither KSEG0 nor KSEG1 and far above
    // physical 8 MiB, so it stands for a word that is no pointer.
    constexpr std::uint32_t one_float = 0x3F800000u;
    struct Case {
        const char* name;
        bool pool;  // a record of the game's text pool, else a draw named by a scope
        std::uint8_t kind;  // the byte at + 5
        std::uint32_t word20;
        bool observed;
    };
    // A guest address is an offset below 8 MiB, bare or based at 0x80000000 or 0xA0000000.
    // 0x80800000 and 0x00800000 both have the offset 0x800000, the first one out of range. The
    // rule is the same for pool records and for draws named by a scope.
    const Case cases[] = {
        {"kind 1, a float at + 20", true, 1, one_float, true},
        {"kind 1, a word past the segment", true, 1, 0xC0000000u, true},
        {"kind 0, a KSEG0 pointer", true, 0, 0x80200000u, true},
        {"kind 0, a KSEG1 pointer", true, 0, 0xA0100000u, true},
        {"kind 0, a physical address", true, 0, 0x00100000u, true},
        {"kind 0, a float", true, 0, one_float, false},
        {"kind 0, past the first 8 MiB", true, 0, 0x80800000u, false},
        {"kind 0, physical 8 MiB", true, 0, 0x00800000u, false},
        {"scope, kind 2, a float", false, 2, one_float, true},
        {"scope, kind 0, a float", false, 0, one_float, false},
        {"scope, kind 0, a KSEG0 pointer", false, 0, 0x80210000u, true},
    };
    MenuSpriteSemanticScope scope(0x50434C4547414359ull);  // "PCLEGACY"
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t record = c.pool ? text(6) : outside_pools;
        // State 2 is what a pool record needs to be observed at all, so each row's result depends
        // on the kind and the word.
        ram.set_byte(record + 4, 2);
        ram.set_byte(record + 5, c.kind);
        ram.set_word(record + 20, c.word20);
        // For text(6) this is the word at + 8 of text(7). It never holds a guest address here, so
        // a check that read it would refuse rows expected to pass.
        ram.set_word(record + 48, one_float);
        EXPECT_EQ(runtime.observe_text_before(ram.span(), record).valid, c.observed);
    }
    // An observed draw's rectangle gets its element.
    ram.set_byte(text(6) + 5, 1);
    ram.set_word(text(6) + 20, one_float);
    next_frame();
    // Draws through the text hook, to show that an observation reported as valid also leads to a
    // recorded command.
    const auto drawn = draw(text(6), 1, true);
    EXPECT_EQ(frame_commands().count(drawn[0]), 1u);
}

TEST_F(MenuRuntime, AddressArgumentsFollowTheGuestAddressRule) {
    struct Case {
        std::uint64_t record;
        bool valid;
    };
    // The same record is named in several forms: KSEG0, physical, KSEG1, and KSEG0 sign-extended
    // to 64 bits as a MIPS register holds it. Upper bits of 0x00000001 are no sign extension and
    // are refused. In the last row, a 60-byte record at 0x7FFFC8 would end 4 bytes past 8 MiB.
    const std::uint32_t physical = sprite(2) & 0x7FFFFFu;
    for (const Case c : {Case{sprite(2), true}, Case{physical, true}, Case{physical | 0xA0000000u, true},
                         Case{0xFFFFFFFF00000000ull | sprite(2), true}, Case{0x100000000ull | sprite(2), false},
                         Case{physical | 0xC0000000u, false}, Case{0x807FFFC8u, false}}) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(runtime.observe_sprite_before(ram.span(), c.record).valid, c.valid);
    }
}

// --- hand-off ---------------------------------------------------------------

TEST_F(MenuRuntime, ATaskStartedWhileItsFrameIsOpenTakesItOnce) {
    runtime.submit(1, task_in(buffer_a), ram.span());  // nothing drawn yet: the frame's snapshot, empty
    draw(sprite(1));
    // The second task differs only in size. The first submit already took this frame's snapshot,
    // so the sprite drawn since then reaches neither task: the first snapshot stays as it was and
    // the second is empty.
    runtime.submit(1, task_in(buffer_a, true, 0x200), ram.span());
    const auto first = runtime.consume(task_in(buffer_a), ram.span());
    const auto second = runtime.consume(task_in(buffer_a, true, 0x200), ram.span());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->commands.empty());
    // The snapshot carries the epoch it was taken in, which tells frames on either side of a
    // discontinuity apart.
    EXPECT_EQ(first->epoch, runtime.epoch());
    EXPECT_TRUE(second->commands.empty());
    EXPECT_TRUE(runtime.accepting());
}

// A copy of a command table shares it until a change, which gives the copy
// its own; the others keep what they had.
TEST(MenuCommandTable, ACopySharesUntilItIsChanged) {
    kesvara::MenuCommandTable first;
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(first.find(0x10), first.end());
    // Lookup and erase have to work on a table that was never filled: they report nothing found
    // and nothing removed.
    EXPECT_EQ(first.erase(0x10), 0u);
    first = Commands{{0x10, 1}, {0x20, 2}};
    const kesvara::MenuCommandTable second = first;
    kesvara::MenuCommandTable third = first;
    EXPECT_TRUE(second.shares(first));
    EXPECT_TRUE(third.shares(first));
    EXPECT_EQ(third.erase(0x99), 0u);  // nothing to change: still shared
    EXPECT_TRUE(third.shares(first));
    // The first real change gives this copy its own storage before writing; without that, the new
    // entry would appear in the other two tables as well.
    third[0x30] = 3;
    EXPECT_EQ(third.erase(0x10), 1u);
    EXPECT_FALSE(third.shares(first));
    // Only the changed table moves away, and the two untouched ones go on sharing.
    EXPECT_TRUE(second.shares(first));
    EXPECT_EQ(first, (Commands{{0x10, 1}, {0x20, 2}}));
    EXPECT_EQ(second, (Commands{{0x10, 1}, {0x20, 2}}));
    EXPECT_EQ(third, (Commands{{0x20, 2}, {0x30, 3}}));
    EXPECT_EQ(third.size(), 2u);
    EXPECT_EQ(third.count(0x30), 1u);
    EXPECT_FALSE(third.contains(0x10));
}

// The snapshots of frames that record the same rectangles share one table; a
// frame that records others gets a new one, and the earlier snapshots keep
// theirs.
TEST_F(MenuRuntime, SnapshotsOfAnUnchangedMenuShareTheirTable) {
    // Draws slots 0 to sprites - 1 with one rectangle each, so a larger count extends the same
    // sequence.
    auto play = [&](std::uint32_t sprites) {
        std::vector<std::uint32_t> rectangles;
        for (std::uint32_t i = 0; i < sprites; ++i) rectangles.push_back(draw(sprite(i))[0]);
        return rectangles;
    };
    auto take = [&] {
        runtime.submit(1, task_in(buffer_a), ram.span());
        return runtime.consume(task_in(buffer_a), ram.span());
    };
    const auto three = play(3);
    const auto first = take();
    next_frame();
    // Equal addresses are a precondition for sharing: the table is keyed by them, and the same ids
    // at other addresses would make a different table.
    EXPECT_EQ(play(3), three);
    const auto second = take();
    next_frame();
    const auto four = play(4);
    const auto third = take();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    const Commands expected_three{{three[0], 1}, {three[1], 2}, {three[2], 3}};
    EXPECT_TRUE(second->commands.shares(first->commands));
    // The frame number lives in the snapshot and not in the shared table, so two snapshots can
    // share commands and still be told apart as consecutive frames.
    EXPECT_EQ(second->frame_number, first->frame_number + 1);
    EXPECT_FALSE(third->commands.shares(first->commands));
    EXPECT_EQ(first->commands, expected_three);
    EXPECT_EQ(second->commands, expected_three);
    // The three known sprites keep ids 1 to 3 and only the added one takes a new id, 4.
    EXPECT_EQ(third->commands, (Commands{{four[0], 1}, {four[1], 2}, {four[2], 3}, {four[3], 4}}));
}

// More rectangles in one frame than the frame's first room for commands: each
// is kept, and a command recorded twice is still found.
TEST_F(MenuRuntime, AFrameOfManyRectanglesKeepsEachAndFindsOneRecordedTwice) {
    constexpr std::uint32_t draws = 1500;
    Commands expected;
    // Slots repeat after 273 draws, so each is drawn five or six times, and each repeat counts as
    // an element of its own. Draw i therefore gets id i + 1. The rectangles take 1500 * 24 = 36000
    // bytes, which fits in the buffer's 0x10000.
    for (std::uint32_t i = 0; i < draws; ++i) expected[draw(sprite(i % 273))[0]] = i + 1;
    EXPECT_EQ(frame_commands(), expected);
    next_frame();
    std::uint32_t first_rectangle = 0;
    for (std::uint32_t i = 0; i < draws; ++i) {
        const std::uint32_t at = draw(sprite(i % 273))[0];
        if (i == 0) first_rectangle = at;
    }
    EXPECT_TRUE(runtime.frame_open());
    // Records the oldest rectangle again, so the duplicate must be found among the entries made
    // before the frame's storage grew. The physical address is turned back into a KSEG0 one for
    // the call.
    runtime.observe_canvas(ram.span(), 7, 0x80000000u | first_rectangle, 0x80000000u | (first_rectangle + 24));
    EXPECT_FALSE(runtime.frame_open());
}

TEST_F(MenuRuntime, AFrameFrozenAtItsEndGoesToTheNextTaskOfItsBufferOnly) {
    draw(sprite(1));
    // Starting a frame on another buffer freezes the finished one in a slot for buffer_a, where a
    // task submitted later can still pick it up.
    next_frame(buffer_b);
    struct Step {
        TransformTaskFingerprint task;
        std::size_t commands;
    };
    // A task of other microcode takes the slot out and gets nothing; it
    // still has its place in the queue.
    for (const Step s : {Step{task_in(buffer_a, false), 0}, Step{task_in(buffer_a), 0}}) {
        runtime.submit(1, s.task, ram.span());
        EXPECT_EQ(runtime.consume(s.task, ram.span())->commands.size(), s.commands);
    }
    next_frame(buffer_a);
    draw(sprite(1));
    next_frame(buffer_b);
    runtime.submit(1, task_in(buffer_a), ram.span());
    // Two tasks queue for one frozen frame. The one submitted first gets its single command and
    // the later one an empty snapshot, not a second copy.
    runtime.submit(1, task_in(buffer_a, true, 8), ram.span());
    EXPECT_EQ(runtime.consume(task_in(buffer_a), ram.span())->commands.size(), 1u);
    EXPECT_TRUE(runtime.consume(task_in(buffer_a, true, 8), ram.span())->commands.empty());
}

TEST_F(MenuRuntime, AStaleSlotGivesAnEmptySnapshot) {
    draw(sprite(1));
    next_frame(buffer_b);
    // A frozen frame can be taken only while the frame right after it is current; this second
    // start puts it two behind.
    next_frame(buffer_b);  // one frame too old
    runtime.submit(1, task_in(buffer_a), ram.span());
    EXPECT_TRUE(runtime.consume(task_in(buffer_a), ram.span())->commands.empty());
    next_frame(buffer_a);
    draw(sprite(1));
    next_frame(buffer_b);
    // The slot is only one frame old this time, so its epoch alone makes it stale: the
    // discontinuity has moved the runtime on to a newer one.
    runtime.notify_discontinuity();  // an older epoch
    runtime.submit(1, task_in(buffer_a), ram.span());
    EXPECT_TRUE(runtime.consume(task_in(buffer_a), ram.span())->commands.empty());
}

// Once submits and consumes disagree, later snapshots could go to the wrong tasks. The runtime
// therefore stops for good, unlike a dropped frame, which ends with the next begin_frame.
TEST_F(MenuRuntime, DisagreementsQuarantineForGood) {
    struct Case {
        const char* name;
        void (*play)(SpriteRuntime&, SyntheticGuestRam&);
    };
    const Case cases[] = {
        {"empty queue", [](SpriteRuntime& r, SyntheticGuestRam& m) { EXPECT_EQ(r.consume(task_in(buffer_a), m.span()), nullptr); }},
        {"another task at the head",
         [](SpriteRuntime& r, SyntheticGuestRam& m) {
             r.submit(1, task_in(buffer_a), m.span());
             EXPECT_EQ(r.consume(task_in(buffer_b), m.span()), nullptr);
         }},
        {"invalid pointer",
         [](SpriteRuntime& r, SyntheticGuestRam& m) { r.submit(1, {0xC0000000u, 0x80069AD0u, 0x80099EF0u, 8}, m.span()); }},
        {"65th queued task",
         [](SpriteRuntime& r, SyntheticGuestRam& m) {
             // Nothing is consumed in between, so the queue overflows. The tasks point at a buffer
             // without a frame, which shows that they take up room in the queue all the same.
             for (int i = 0; i < 65; ++i) r.submit(1, task_in(0x80300000u), m.span());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticGuestRam memory;
        set_pal_screen(memory, PalScreen::low_resolution);
        set_pal_gfx(memory, 0, buffer_a);
        // Each row needs its own runtime, because nothing brings a quarantined one back.
        SpriteRuntime fresh{true, 1};
        fresh.begin_frame(memory.span());
        const std::uint64_t epoch = fresh.epoch();
        c.play(fresh, memory);
        EXPECT_FALSE(fresh.accepting());
        EXPECT_EQ(fresh.queued(), 0u);
        // A higher epoch keeps snapshots handed out before the quarantine from being paired with
        // anything later.
        EXPECT_GT(fresh.epoch(), epoch);
        // From here on a submit is ignored, a consume returns null and begin_frame opens nothing,
        // even with a valid task and a menu screen in memory.
        fresh.submit(1, task_in(buffer_a), memory.span());
        EXPECT_EQ(fresh.queued(), 0u);
        EXPECT_EQ(fresh.consume(task_in(buffer_a), memory.span()), nullptr);
        fresh.begin_frame(memory.span());
        EXPECT_FALSE(fresh.frame_open());
    }
}

TEST(MenuRuntimeConfiguration, OnlyTheSupportedImageEnables) {
    std::vector<std::uint8_t> image(0x1000000);
    // Scatters changing bytes over the 16 MiB so that the image is not uniform; offset 4099 gets 1
    // and offset 8198 gets 2.
    for (std::size_t i = 0; i < image.size(); i += 4099) image[i] = static_cast<std::uint8_t>(i >> 12);
    // The digest is passed to configure along with the image, so a made-up image can stand for the
    // supported one.
    const std::string digest = base::sha256_hex(image);
    SyntheticGuestRam ram;
    set_pal_screen(ram, PalScreen::low_resolution);
    set_pal_gfx(ram, 0, buffer_a);

    // A default runtime starts switched off: it opens no frame until configure succeeds, even with
    // a valid menu screen in memory.
    SpriteRuntime runtime;
    std::vector<std::uint8_t> changed = image;
    // A single flipped bit has to be enough for a refusal.
    changed[0x123456] ^= 1;
    EXPECT_FALSE(runtime.configure(changed, digest));
    EXPECT_FALSE(runtime.configure(std::span(image).first(image.size() - 1), digest));
    runtime.begin_frame(ram.span());
    EXPECT_FALSE(runtime.frame_open());
    // The two refusals before leave no lasting mark, so the right image still enables the runtime.
    EXPECT_TRUE(runtime.configure(image, digest));
    runtime.begin_frame(ram.span());
    EXPECT_TRUE(runtime.frame_open());
}

}  // namespace
