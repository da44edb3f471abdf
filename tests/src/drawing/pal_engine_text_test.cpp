#include "kesvara/pal_engine_text.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/drawing_guest.hpp"

namespace {

using kesvara::EngineTextLine;
using test_support::DrawingGuest;

constexpr std::uint32_t caller_sp = 0x800A2000u;
constexpr std::uint32_t failure_word = 0xBADBAD00u;
constexpr std::uint32_t line_command = 0xF0000000u;
constexpr std::uint32_t code_command = 0xF1000000u;

int calls = 0;

void append(std::span<std::uint8_t> ram, std::uint32_t first, std::uint32_t second) {
    const std::uint32_t head = kesvara::span_word(ram, 0x8009E0C8u);
    kesvara::set_span_word(ram, head, first);
    kesvara::set_span_word(ram, head + 4, second);
    kesvara::set_span_word(ram, 0x8009E0C8u, head + 8);
}

// The game's text routine: checks the record it is given against the text
// record layout, then appends one command per line with the fields it read
// and one per character code; a failure word names the first mismatch.
void fake_text_routine(std::uint8_t* rdram, guest_context* ctx) {
    const std::span<std::uint8_t> ram(rdram, kesvara::guest_ram_bytes);
    ++calls;
    const auto sp = static_cast<std::uint32_t>(ctx->r29) + 0x100;
    const auto r = static_cast<std::uint32_t>(ctx->r4);
    const std::uint16_t size = kesvara::span_half(ram, r + 0x0C);
    const std::uint32_t checks[] = {
        ctx->r4 == runtime::sign_extend(sp - 0xE0) && ctx->r29 == runtime::sign_extend(sp - 0x100),
        kesvara::span_word(ram, r) == 0 && kesvara::span_byte(ram, r + 4) == 2 &&
            (kesvara::span_word(ram, r + 4) & 0x00FFFFFFu) == 0 && kesvara::span_half(ram, r + 8) == 0,
        kesvara::span_half(ram, r + 0x0A) == 0x2000,
        size == 0 || size == 8,
        (kesvara::span_word(ram, r + 0x10) & 0xFFu) == 0 && kesvara::span_word(ram, r + 0x18) == 0 &&
            kesvara::span_half(ram, r + 0x20) == 0,
        kesvara::span_word(ram, r + 0x14) == sp - 0xA0,
        kesvara::span_word(ram, r + 0x1C) == (size == 8 ? sp - 0x70 : 0u),
        kesvara::span_half(ram, r + 0x22) == 0xFFFF,
        size == 0 || (kesvara::span_word(ram, sp - 0x70 + 0x28) == 0x3F800000u &&
                      kesvara::span_word(ram, sp - 0x70 + 0x2C) == 0x3F2AAAABu),
    };
    for (std::uint32_t i = 0; i < std::size(checks); ++i) {
        if (checks[i] == 0) {
            append(ram, failure_word, i);
            return;
        }
    }
    append(ram, line_command | std::uint32_t{size} << 8 | kesvara::span_byte(ram, r + 0x12),
           std::uint32_t{kesvara::span_half(ram, r + 0x0E)} << 16 | kesvara::span_half(ram, r + 0x10));
    std::uint32_t at = sp - 0xA0;
    for (int n = 0; n < 41 && kesvara::span_byte(ram, at) != 255; ++n, ++at)
        append(ram, code_command | kesvara::span_byte(ram, at), 0);
    if (kesvara::span_byte(ram, at) != 255 || kesvara::span_byte(ram, at + 1) != 17) append(ram, failure_word, 99);
    test_support::dirty_frame(rdram, ctx, 0x100);
}

void throwing_text_routine(std::uint8_t* rdram, guest_context* ctx) {
    ++calls;
    test_support::dirty_frame(rdram, ctx, 0x100);
    throw std::runtime_error("text routine failed");
}

// The commands the fake appends for the lines, from the code table.
std::vector<std::uint32_t> expected_commands(const std::vector<EngineTextLine>& lines) {
    std::vector<std::uint32_t> words;
    for (const EngineTextLine& line : lines) {
        words.push_back(line_command | (line.size == 8 ? 8u : 0u) << 8 | line.style);
        words.push_back(std::uint32_t(std::uint16_t(line.x)) << 16 | std::uint16_t(line.y));
        for (const char c : line.text) {
            std::uint32_t code = 0;
            if (c >= '0' && c <= '9') code = 1 + (c - '0');
            if (c >= 'A' && c <= 'Z') code = 11 + (c - 'A');
            if (c >= 'a' && c <= 'z') code = 37 + (c - 'a');
            if (c == '.') code = 63;
            if (c == '?') code = 64;
            words.push_back(code_command | code);
            words.push_back(0);
        }
    }
    return words;
}

std::uint32_t room_for(const std::vector<EngineTextLine>& lines) {
    std::uint32_t room = 0;
    for (const EngineTextLine& line : lines) room += static_cast<std::uint32_t>(line.text.size() + 2) * 128;
    return room;
}

class EngineText : public ::testing::Test {
protected:
    EngineText() { calls = 0; }

    // Draws and checks that only the display list from the old head on, the
    // head and the drawing-mode record changed, and the caller's context not.
    void expect_drawn(const std::vector<EngineTextLine>& lines, std::uint32_t sp = caller_sp) {
        guest_context ctx;
        test_support::hooked_context(ctx, sp);
        guest_context caller = ctx;
        caller.f_odd = &caller.f0.u32l + 1;
        const guest_context kept = caller;
        calls = 0;
        const std::uint32_t head = guest_.head();
        std::vector<std::uint8_t> expected = guest_.snapshot();
        ASSERT_TRUE(kesvara::draw_pal_engine_text(guest_.ram(), caller, lines, fake_text_routine));
        EXPECT_EQ(calls, static_cast<int>(lines.size()));
        EXPECT_EQ(std::memcmp(&caller, &kept, sizeof kept), 0);
        const std::vector<std::uint32_t> words = expected_commands(lines);
        ASSERT_EQ(guest_.head(), head + 4 * words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(guest_.word(head + 4 * static_cast<std::uint32_t>(i)), words[i]) << "word " << i;
            std::memcpy(expected.data() + (head - 0x80000000u) + 4 * i, &words[i], 4);
        }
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
    expect_drawn({{0, 0, std::string(40, 'W'), 12, 4}, {5, 231, "small ?", 8, 0}, {260, 228, "0123456789", 12, 0}});
    std::vector<EngineTextLine> ten(10, EngineTextLine{1, 2, "Ten lines", 8, 4});
    expect_drawn(ten);
}

TEST_F(EngineText, EdgesThatPass) {
    expect_drawn({{static_cast<std::int16_t>(320 - 6 * 5), 0, "Right", 12, 0}}, 0x800A06D8u);
    expect_drawn({{0, 231, "low", 8, 0}}, 0x800A42D8u);
    expect_drawn({{0, 228, "low", 12, 0}});
    // Room exactly what the lines need.
    const std::vector<EngineTextLine> lines{{0, 0, "exact", 12, 0}, {0, 20, "room", 8, 4}};
    guest_.head(DrawingGuest::buffer + 0x10008u - room_for(lines));
    expect_drawn(lines);
}

TEST_F(EngineText, EveryRefusalLeavesMemoryUntouched) {
    const EngineTextLine good{10, 10, "Fine", 12, 0};
    struct Case {
        const char* name;
        std::vector<EngineTextLine> lines;
        std::function<void(DrawingGuest&, guest_context&)> change = {};
        bool null_routine = false;
    };
    const std::vector<EngineTextLine> eleven(11, good);
    const std::vector<EngineTextLine> needs_room{good, good};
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
        DrawingGuest guest;
        guest_context ctx;
        test_support::hooked_context(ctx, caller_sp);
        if (c.change) c.change(guest, ctx);
        const std::vector<std::uint8_t> before = guest.snapshot();
        calls = 0;
        EXPECT_FALSE(kesvara::draw_pal_engine_text(guest.ram(), ctx, c.lines, c.null_routine ? nullptr : fake_text_routine));
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(guest.snapshot() == before);
    }
}

TEST_F(EngineText, AThrowingRoutineGivesTheStackBack) {
    guest_context ctx;
        test_support::hooked_context(ctx, caller_sp);
    const std::vector<std::uint8_t> below = guest_.bytes(caller_sp - 0x400, 0x400);
    const std::vector<EngineTextLine> lines{{0, 0, "x", 12, 0}};
    EXPECT_THROW(kesvara::draw_pal_engine_text(guest_.ram(), ctx, lines, throwing_text_routine), std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(guest_.bytes(caller_sp - 0x400, 0x400), below);
}

}  // namespace
