// Host helpers of the tests of drawing through the game's own routines (the
// fake game routines are translated: support/drawing_routines.hpp): guest
// reads and the command appender of host routines, routines that fail in ways
// a translated one cannot (an exception, an overrun of the buffer) and the
// commands the text routine appends for lines.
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
