/*
 * Runs draw_pal_engine_text on simulated guest memory and checks its results byte for byte. A
 * successful draw goes through expect_drawn, which snapshots RAM, lays the predicted words over
 * the copy and compares the whole image, so a stray write fails the test even on the guest stack.
 * Refusals come from a table, each with its own guest, and must leave RAM as it was. The last test
 * passes a routine that throws and inspects the stack below the caller. Draws within one test
 * share the fixture's guest, so the display list grows from one to the next unless the head is set
 * again.
 */
#include "kesvara/pal_engine_text.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/drawing_guest.hpp"
#include "support/drawing_routines.hpp"
#include "support/fake_drawing_routines.hpp"

namespace {

using kesvara::EngineTextLine;
using test_support::DrawingGuest;

constexpr std::uint32_t text_caller_sp = 0x800A2000u;
int throwing_calls = 0;

// The game's text routine, translated, as the section registry resolves it.
guest_function* text_routine() { return test_support::translated_routine(test_support::DrawingRoutines::text); }

// Counts the call before anything else, so the count proves the routine was entered, and calls
// dirty_frame before throwing so that there is stack content to restore.
void throwing_text_routine(std::uint8_t* rdram, guest_context* ctx) {
    ++throwing_calls;
    test_support::dirty_frame(rdram, ctx, 0x100);
    throw std::runtime_error("text routine failed");
}

using test_support::expected_text_commands;

// Allows 128 bytes for each character and for two more per line: "exact" needs (5 + 2) * 128 = 896
// and "room" (4 + 2) * 128 = 768, together 1664.
std::uint32_t room_for(const std::vector<EngineTextLine>& lines) {
    std::uint32_t room = 0;
    for (const EngineTextLine& line : lines) room += static_cast<std::uint32_t>(line.text.size() + 2) * 128;
    return room;
}

class EngineText : public ::testing::Test {
protected:
    EngineText() { throwing_calls = 0; }

    // Draws and checks that only the display list from the old head on, the
    // head and the drawing-mode record changed, and the caller's context not.
    void expect_drawn(const std::vector<EngineTextLine>& lines, std::uint32_t sp = text_caller_sp) {
        guest_context ctx;
        test_support::hooked_context(ctx, sp);
        guest_context caller = ctx;
        // The copied f_odd still points into ctx. It must point into this context's own registers,
        // because a pointer outside them is refused.
        caller.f_odd = &caller.f0.u32l + 1;
        // Copied after f_odd is set, so the byte comparison after the draw covers that pointer
        // too.
        const guest_context kept = caller;
        const std::uint32_t head = guest_.head();
        std::vector<std::uint8_t> expected = guest_.snapshot();
        ASSERT_NE(text_routine(), nullptr);
        ASSERT_TRUE(kesvara::draw_pal_engine_text(guest_.ram(), caller, lines, text_routine()));
        EXPECT_EQ(std::memcmp(&caller, &kept, sizeof kept), 0);
        const std::vector<std::uint32_t> words = expected_text_commands(lines);
        // Ends the helper on a wrong length, before the loop reads and patches words that were not
        // drawn.
        ASSERT_EQ(guest_.head(), head + 4 * words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(guest_.word(head + 4 * static_cast<std::uint32_t>(i)), words[i]) << "word " << i;
            // Guest RAM starts at 0x80000000, so subtracting that turns a guest address into an
            // offset in the snapshot.
            std::memcpy(expected.data() + (head - 0x80000000u) + 4 * i, &words[i], 4);
        }
        // These three words do not depend on the lines: the record ends the same after one line or
        // ten.
        const std::uint32_t mode[] = {0x80041980u, 0xFFFFFFFFu, 0xFFFF0000u};
        for (std::uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(guest_.word(0x800BDB20u + 4 * i), mode[i]);
            std::memcpy(expected.data() + (0x800BDB20u - 0x80000000u) + 4 * i, &mode[i], 4);
        }
        const std::uint32_t new_head = guest_.head();
        std::memcpy(expected.data() + (0x8009E0C8u - 0x80000000u), &new_head, 4);
        EXPECT_TRUE(guest_.snapshot() == expected);
    }

    DrawingGuest guest_;
};

TEST_F(EngineText, TheCodeTable) {
    // The entries mark the ends of each run: digits start at 1, capitals at 11 and small letters
    // at 37, so 'Z' is 11 + 25 = 36. The test uses -1 for a character that has no code.
    const std::pair<char, int> codes[] = {{' ', 0},  {'0', 1},  {'9', 10}, {'A', 11}, {'Z', 36}, {'a', 37},
                                          {'b', 38}, {'z', 62}, {'.', 63}, {'?', 64}, {'@', -1}, {',', -1},
                                          {'-', -1}, {'!', -1}, {'\0', -1}, {'\x80', -1}};
    for (const auto& [c, code] : codes) {
        const auto found = kesvara::game_text_code(c);
        EXPECT_EQ(found ? int(*found) : -1, code) << int(c);
    }
}

TEST_F(EngineText, DrawsEveryLineThroughTheRoutineAndGivesTheStackBack) {
    expect_drawn({{10, 20, "Ab1.", 12, 0}});
    // The first line has the greatest length, 40. The last reaches the right limit exactly: ten
    // characters of 6 pixels from x 260 end at 320.
    expect_drawn({{0, 0, std::string(40, 'W'), 12, 4}, {5, 231, "small ?", 8, 0}, {260, 228, "0123456789", 12, 0}});
    std::vector<EngineTextLine> ten(10, EngineTextLine{1, 2, "Ten lines", 8, 4});
    expect_drawn(ten);
}

TEST_F(EngineText, EdgesThatPass) {
    // Five characters put x at 290 and the right edge at 320. This stack pointer is the lowest
    // accepted; the refusal table tries the one 8 below.
    expect_drawn({{static_cast<std::int16_t>(320 - 6 * 5), 0, "Right", 12, 0}}, 0x800A06D8u);
    // The highest stack pointer accepted, with the last y allowed for size 8. Size 12 stops at
    // 228.
    expect_drawn({{0, 231, "low", 8, 0}}, 0x800A42D8u);
    expect_drawn({{0, 228, "low", 12, 0}});
    // Room exactly what the lines need.
    const std::vector<EngineTextLine> lines{{0, 0, "exact", 12, 0}, {0, 20, "room", 8, 4}};
    // Leaves 1664 bytes between the head and buffer + 0x10008, where the usable room ends.
    guest_.head(DrawingGuest::buffer + 0x10008u - room_for(lines));
    expect_drawn(lines);
}

TEST_F(EngineText, EveryRefusalLeavesMemoryUntouched) {
    const EngineTextLine good{10, 10, "Fine", 12, 0};
    struct Case {
        const char* name;
        std::vector<EngineTextLine> lines;
        // Runs after the guest and context are set up but before the snapshot, so its own writes
        // do not count as changes made by the draw.
        std::function<void(DrawingGuest&, guest_context&)> change = {};
        bool null_routine = false;
    };
    const std::vector<EngineTextLine> eleven(11, good);
    // Two lines of four characters need 2 * 6 * 128 = 1536 bytes. The room case moves the head 8
    // bytes too far for that, the smallest step that keeps it a multiple of 8.
    const std::vector<EngineTextLine> needs_room{good, good};
    // The bad line placed after a good one proves that all lines are checked before the first is
    // drawn, or the good line's commands would remain in RAM. Bad characters sit in second, third,
    // fourth and eighth place, so checking just the start of a text is not enough.
    const Case cases[] = {
        {"no line", {}},
        {"eleven lines", eleven},
        {"no routine", {good}, {}, true},
        {"41 characters, after a good line", {good, {0, 0, std::string(41, 'a'), 12, 0}}},
        {"empty text", {{0, 0, "", 12, 0}}},
        {"x + 6 x length 321", {{static_cast<std::int16_t>(321 - 6 * 5), 0, "Right", 12, 0}}},
        {"negative x", {{-1, 0, "a", 12, 0}}},
        {"negative y", {{0, -1, "a", 12, 0}}},
        {"size 8 at y 232", {{0, 232, "a", 8, 0}}},
        {"size 12 at y 229", {{0, 229, "a", 12, 0}}},
        {"size 10", {{0, 0, "a", 10, 0}}},
        {"style 1", {{0, 0, "a", 12, 1}}},
        {"at sign", {{0, 0, "a@b", 12, 0}}},
        {"byte 128", {{0, 0, "a\x80", 12, 0}}},
        {"at sign among the first four", {{0, 0, "ab@d", 12, 0}}},
        {"comma in a later word", {{0, 0, "abcdefg,", 12, 0}}},
        {"byte 255 ending a word", {{0, 0, "abc\xFF", 12, 0}}},
        {"odd base not a multiple of 4", {good},
         [](DrawingGuest&, guest_context& c) {
             c.f_odd = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(&c.f0) + 6);
         }},
        {"odd base outside the registers", {good},
         [](DrawingGuest&, guest_context& c) { c.f_odd = reinterpret_cast<std::uint32_t*>(&c.reserved0); }},
        {"stack one step low", {good}, [](DrawingGuest&, guest_context& c) { c.r29 = runtime::sign_extend(0x800A06D0u); }},
        {"stack above the top", {good}, [](DrawingGuest&, guest_context& c) { c.r29 = runtime::sign_extend(0x800A42E0u); }},
        {"stack not a multiple of 8", {good}, [](DrawingGuest&, guest_context& c) { c.r29 = runtime::sign_extend(0x800A2004u); }},
        {"unknown buffer", {good}, [](DrawingGuest& g, guest_context&) { g.set_word(0x800A4AA4u, 0x800D0328u); }},
        {"head not a multiple of 8", {good}, [](DrawingGuest& g, guest_context&) { g.head(DrawingGuest::buffer + 12); }},
        {"head before the first command", {good}, [](DrawingGuest& g, guest_context&) { g.head(DrawingGuest::buffer); }},
        {"room one byte short", needs_room,
         [](DrawingGuest& g, guest_context&) { g.head(DrawingGuest::buffer + 0x10008u - 2 * 6 * 128 + 8); }},
        {"screen pointer past RAM", {good}, [](DrawingGuest& g, guest_context&) { g.set_word(0x8009E02Cu, 0x807FFFF0u); }},
        {"screen pointer null", {good}, [](DrawingGuest& g, guest_context&) { g.set_word(0x8009E02Cu, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new guest for each case keeps one case's change from causing the next one's refusal.
        DrawingGuest guest;
        guest_context ctx;
        test_support::hooked_context(ctx, text_caller_sp);
        if (c.change) c.change(guest, ctx);
        const std::vector<std::uint8_t> before = guest.snapshot();
        EXPECT_FALSE(kesvara::draw_pal_engine_text(guest.ram(), ctx, c.lines, c.null_routine ? nullptr : text_routine()));
        EXPECT_TRUE(guest.snapshot() == before);
    }
}

TEST_F(EngineText, AThrowingRoutineGivesTheStackBack) {
    guest_context ctx;
        test_support::hooked_context(ctx, text_caller_sp);
    // Watches four times the 0x100 given to dirty_frame, so damage further down is noticed as
    // well.
    const std::vector<std::uint8_t> below = guest_.bytes(text_caller_sp - 0x400, 0x400);
    const std::vector<EngineTextLine> lines{{0, 0, "x", 12, 0}};
    EXPECT_THROW(kesvara::draw_pal_engine_text(guest_.ram(), ctx, lines, throwing_text_routine), std::runtime_error);
    EXPECT_EQ(throwing_calls, 1);
    EXPECT_EQ(guest_.bytes(text_caller_sp - 0x400, 0x400), below);
}

}  // namespace
