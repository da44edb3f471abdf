// Game routines for the drawing tests that write down each call as a line
// of text: the sprite routine (the pass's sprite, image, tile and load
// records, or the game record it was handed) and the text routine (the line
// of its text record), each then running the translated one of
// drawing_routines.hpp. Link test_support_drawing_routines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fake_drawing_routines.hpp"

namespace test_support {

inline std::vector<std::string> seen;  // one line per routine call

template <class... Values>
std::string format(const char* pattern, Values... values) {
    char line[200];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

// Runs a translated fake routine. Translated code always writes the odd
// halves of the floating registers through `f_odd`: a context without them
// (null) lends the routine a copy with its own, and takes back the rest.
inline void run_translated(std::uint32_t address, std::uint8_t* rdram, guest_context* ctx) {
    guest_function* const routine = translated_routine(address);
    if (ctx->f_odd != nullptr) return routine(rdram, ctx);
    guest_context own = *ctx;
    own.f_odd = &own.f0.u32l + 1;
    routine(rdram, &own);
    own.f_odd = nullptr;
    *ctx = own;
}
template <std::uint32_t address>
void translated(std::uint8_t* rdram, guest_context* ctx) { run_translated(address, rdram, ctx); }

// The game's sprite routine: the records of the pass it was given.
inline void recording_sprite(std::uint8_t* rdram, guest_context* ctx) {
    const auto record = static_cast<std::uint32_t>(ctx->r4);
    const auto word = [&](std::uint32_t a) { return fake_word(rdram, a); };
    const auto half = [&](std::uint32_t a) { return static_cast<std::int16_t>(fake_half(rdram, a)); };
    const std::uint32_t sp = pass_sp(ctx);
    if (record != sp - 0x2E0) {
        seen.push_back(format("game sprite %08x", record));
        return append_command(rdram, 0xE4000000u, record);
    }
    const std::uint32_t image = sp - 0x2A0, tile = sp - 0x280;
    if (word(sp - 0xC0 + 4) == 0x04000000u) {
        std::uint32_t tiles = 1;
        while ((word(tile + 12 * (tiles - 1)) & 0x80000000u) == 0 && tiles < 19) ++tiles;
        seen.push_back(format("bar %08x width %u palette %08x alpha %02x at %d,%d tiles %u", word(image + 8),
                              word(image) >> 16, word(record + 0x34), fake_byte(rdram, record + 0x11),
                              half(record + 0x20), half(record + 0x24), tiles));
    } else {
        seen.push_back(format("sprite %08x %ux%u format %08x palette %08x at %d,%d tile %u s %u t %u scale %08x %08x%s",
                              word(image + 8), word(image) >> 16, word(image) & 0xFFFF, word(image + 4),
                              word(record + 0x34), half(record + 0x20), half(record + 0x24),
                              (word(tile) >> 16) & 0xFFF, word(tile + 8) >> 21, (word(tile + 8) >> 5) & 0xFFFF,
                              word(record + 0x28), word(record + 0x2C),
                              fake_byte(rdram, record + 0x0E) == 0xFF ? " tinted" : ""));
    }
    run_translated(DrawingRoutines::draw_sprite, rdram, ctx);
}

// The game's text routine: the line of the text record it was given.
inline void recording_text(std::uint8_t* rdram, guest_context* ctx) {
    const auto record = static_cast<std::uint32_t>(ctx->r4);
    std::string text;
    for (std::uint32_t at = fake_word(rdram, record + 0x14);; ++at) {
        const std::uint8_t code = fake_byte(rdram, at);
        if (code == 255) break;
        text += code == 0 ? ' ' : code <= 10 ? char('0' + code - 1) : code <= 36 ? char('A' + code - 11)
              : code <= 62 ? char('a' + code - 37) : code == 63 ? '.' : '?';
    }
    seen.push_back(format("line %d,%d size %d %s", static_cast<std::int16_t>(fake_half(rdram, record + 0x0E)),
                          static_cast<std::int16_t>(fake_half(rdram, record + 0x10)),
                          fake_half(rdram, record + 0x0C) == 8 ? 8 : 12, text.c_str()));
    run_translated(DrawingRoutines::text, rdram, ctx);
}

}  // namespace test_support
