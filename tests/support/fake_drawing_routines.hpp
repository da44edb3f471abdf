// Host helpers of the tests of drawing through the game's own routines (the
// fake game routines are translated: support/drawing_routines.hpp): guest
// reads and the command appender of host routines, host forms of the sprite
// routines for tests that record their calls around them, routines that fail
// in ways a translated one cannot (an exception, an overrun of the buffer) and
// the commands the text routine appends for lines.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "guest/guest.h"
#include "kesvara/engine_text_line.hpp"
#include "kesvara/guest_span.hpp"
#include "support/drawing_guest.hpp"
#include "support/drawing_routines.hpp"

namespace test_support {

inline std::span<std::uint8_t> fake_ram(std::uint8_t* rdram) { return {rdram, kesvara::guest_ram_bytes}; }
inline std::uint32_t fake_word(std::uint8_t* rdram, std::uint32_t address) { return kesvara::span_word(fake_ram(rdram), address); }
inline std::uint8_t fake_byte(std::uint8_t* rdram, std::uint32_t address) { return kesvara::span_byte(fake_ram(rdram), address); }
inline std::uint16_t fake_half(std::uint8_t* rdram, std::uint32_t address) { return kesvara::span_half(fake_ram(rdram), address); }
inline void append_command(std::uint8_t* rdram, std::uint32_t first, std::uint32_t second) {
    const std::uint32_t head = fake_word(rdram, 0x8009E0C8u);
    kesvara::set_span_word(fake_ram(rdram), head, first);
    kesvara::set_span_word(fake_ram(rdram), head + 4, second);
    kesvara::set_span_word(fake_ram(rdram), 0x8009E0C8u, head + 8);
}
// The pass's stack pointer, from the one a routine is given.
inline std::uint32_t pass_sp(const guest_context* ctx) { return static_cast<std::uint32_t>(ctx->r29) + 0x300; }
inline bool called_right(const guest_context* ctx) {
    return ctx->r4 == runtime::sign_extend(pass_sp(ctx) - 0x2E0) && (ctx->r29 >> 32) == 0xFFFFFFFFu;
}

// The game's sprite initialisation: its own defaults in the record.
inline void fake_initialize(std::uint8_t* rdram, guest_context* ctx) {
    if (!called_right(ctx) || ctx->r5 != 0) return append_command(rdram, failure_word, 1);
    const std::uint32_t record = static_cast<std::uint32_t>(ctx->r4);
    for (std::uint32_t i = 0; i < 60; i += 4) kesvara::set_span_word(fake_ram(rdram), record + i, 0x5B5B5B5Bu);
    append_command(rdram, 0xE1000000u, record);
    dirty_frame(rdram, ctx, 0x100);
}

// The game's image routine: the image record through the current-texture
// word, the load record (a1; its distance below the pass's stack pointer goes
// into the command) and its tile records.
inline void fake_attach(std::uint8_t* rdram, guest_context* ctx) {
    const std::uint32_t sp = pass_sp(ctx);
    const auto load = static_cast<std::uint32_t>(ctx->r5);
    if (!called_right(ctx) || (ctx->r5 >> 32) != 0xFFFFFFFFu || load >= sp || sp - load > 0xFFF ||
        fake_word(rdram, 0x80076CA4u) != sp - 0x2A0)
        return append_command(rdram, failure_word, 2);
    const std::uint32_t image = sp - 0x2A0;
    if (fake_word(rdram, load) != 0x00720000u || fake_word(rdram, load + 8) != sp - 0x280) return append_command(rdram, failure_word, 3);
    append_command(rdram, 0xE2000000u | (sp - load) << 8 | fake_word(rdram, load + 4) >> 24, fake_word(rdram, image));
    append_command(rdram, fake_word(rdram, image + 4), fake_word(rdram, image + 8));
    for (std::uint32_t tile = sp - 0x280, n = 0; n < 19; tile += 12, ++n) {
        append_command(rdram, fake_word(rdram, tile), fake_word(rdram, tile + 4));
        append_command(rdram, fake_word(rdram, tile + 8), 0);
        if (fake_word(rdram, tile) & 0x80000000u) break;
    }
    dirty_frame(rdram, ctx, 0x100);
}

// The game's sprite routine: the record's fields it reads.
inline void fake_draw(std::uint8_t* rdram, guest_context* ctx) {
    if (!called_right(ctx) || ctx->r5 != 0) return append_command(rdram, failure_word, 4);
    const std::uint32_t s = static_cast<std::uint32_t>(ctx->r4);
    append_command(rdram, 0xE3000000u | std::uint32_t{fake_byte(rdram, s + 4)} << 8 | fake_byte(rdram, s + 0x0C), fake_word(rdram, s + 8));
    append_command(rdram, fake_word(rdram, s + 0x34), std::uint32_t{fake_half(rdram, s + 0x20)} << 16 | fake_half(rdram, s + 0x24));
    append_command(rdram, fake_word(rdram, s + 0x28), fake_word(rdram, s + 0x2C));
    append_command(rdram, fake_word(rdram, s + 0x0C) & 0xFFFFu | std::uint32_t{fake_byte(rdram, s + 0x10)} << 24 | std::uint32_t{fake_byte(rdram, s + 0x11)} << 16, 0);
    dirty_frame(rdram, ctx, 0x100);
}


// A sprite routine that fails after leaving its frame dirty.
inline void throwing_draw(std::uint8_t* rdram, guest_context* ctx) {
    dirty_frame(rdram, ctx, 0x100);
    throw std::runtime_error("sprite routine failed");
}

// A sprite routine that writes past the end of the display-list buffer.
inline void overrunning_draw(std::uint8_t* rdram, guest_context*) {
    kesvara::set_span_word(fake_ram(rdram), 0x8009E0C8u, test_support::DrawingGuest::buffer + 0x10010u);
}

// The commands the translated text routine appends for the lines, from the
// code table.
inline std::vector<std::uint32_t> expected_text_commands(const std::vector<kesvara::EngineTextLine>& lines) {
    std::vector<std::uint32_t> words;
    for (const kesvara::EngineTextLine& line : lines) {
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

}  // namespace test_support
