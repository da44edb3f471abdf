/*
 * Answers two questions for the translated patches by reading guest RAM: whether the game is in
 * the paced state, and whether a sprite just written is one whose strips need correcting. The
 * sprite check first compares the type, the game state, the buffer position and the shape of all
 * three rectangles. Only when everything matches does it change its local copies and write them
 * back, so a refused sprite stays as the game wrote it.
 */
#include "kesvara/pal_patch_helpers.hpp"

#include <array>
#include <span>

#include "kesvara/guest_span.hpp"

namespace {

using kesvara::guest_ram_bytes;
using kesvara::span_byte;
using kesvara::span_half;
using kesvara::span_word;

constexpr std::uint32_t state_pointer = 0x8009E02Cu;
constexpr std::uint32_t main_state = 0x8013B418u;

constexpr std::uint32_t marked_sprite_type = 0x800BDB26u;
constexpr std::uint32_t gfx_pointer = 0x8009E0C8u;
constexpr std::array<std::uint32_t, 2> gfx_buffers{0x800D0328u, 0x800E0388u};
constexpr std::uint32_t sprite_bytes = 72;
// The highest offset at which a whole sprite still fits into 64 KiB: 65536 - 72 = 65464.
constexpr std::uint32_t last_start = 0x10000u - sprite_bytes;

// One texture rectangle as the game writes it: 0xE4 with the lower-right
// corner, the upper-left corner, 0xE1 with s and t, 0xF1 with the steps.
struct Rectangle {
    // Kept so that the changed words go back to where they were read. Corners are 12-bit values in
    // quarter pixels, so 4 is one pixel.
    std::uint32_t address;
    std::uint32_t words[6];

    std::uint32_t xh() const { return (words[0] >> 12) & 0xFFFu; }
    std::uint32_t yh() const { return words[0] & 0xFFFu; }
    std::uint32_t xl() const { return (words[1] >> 12) & 0xFFFu; }
    std::uint32_t yl() const { return words[1] & 0xFFFu; }
    bool commands() const {
        return words[0] >> 24 == 0xE4u && words[2] >> 24 == 0xE1u && words[4] >> 24 == 0xF1u;
    }
};

Rectangle read_rectangle(std::span<const std::uint8_t> ram, std::uint32_t address) {
    Rectangle r{address, {}};
    for (std::uint32_t i = 0; i < 6; ++i) r.words[i] = span_word(ram, address + 4 * i);
    return r;
}

bool in_a_buffer(std::uint32_t before) {
    if (before % 8 != 0) return false;
    // The base is compared first, because the unsigned difference would wrap for an address below
    // it.
    for (std::uint32_t base : gfx_buffers)
        if (before >= base && before - base <= last_start) return true;
    return false;
}

}  // namespace

extern "C" bool kesvara_pal_paced_state(const std::uint8_t* rdram) {
    const std::span<const std::uint8_t> ram{rdram, guest_ram_bytes};
    return span_word(ram, state_pointer) == main_state && span_byte(ram, main_state + 0x12) == 1 &&
           span_byte(ram, main_state + 0x2E) == 6 && span_byte(ram, main_state + 0x34) == 4;
}

extern "C" bool kesvara_pal_high_sprite_strips(std::uint8_t* rdram, std::uint32_t cell, std::uint32_t before,
                                               std::uint32_t type) {
    const std::span<std::uint8_t> ram{rdram, guest_ram_bytes};
    if ((type != 0 && type != 2) || span_half(ram, marked_sprite_type) != type) return false;
    if (cell != gfx_pointer) return false;
    if (span_word(ram, state_pointer) != main_state || span_byte(ram, main_state + 0x12) != 1 ||
        span_half(ram, main_state + 0x14) != 640 || span_half(ram, main_state + 0x16) != 544)
        return false;
    // The game's pointer must have moved on by exactly three rectangles of 24 bytes, so nothing
    // else was appended after them.
    if (!in_a_buffer(before) || span_word(ram, cell) != before + sprite_bytes) return false;

    const Rectangle body = read_rectangle(ram, before);
    Rectangle right = read_rectangle(ram, before + 24);
    Rectangle bottom = read_rectangle(ram, before + 48);
    if (!body.commands() || !right.commands() || !bottom.commands()) return false;
    // Keeps the sums below within 12 bits: 0xFFA + 5 and 0xFFB + 4 are both 0xFFF.
    if (body.xh() > 0xFFAu || body.yh() > 0xFFBu) return false;
    // With a body ending at x 100, the right strip must run from 101 to 105, one pixel wide, over
    // the body's height.
    if (right.xh() != body.xh() + 5 || right.xl() != body.xh() + 1 || right.yl() != body.yl() ||
        right.yh() != body.yh())
        return false;
    if (bottom.xh() != right.xl() || bottom.xl() != body.xl() || bottom.yl() != body.yh() ||
        bottom.yh() != body.yh() + 4)
        return false;

    if (type == 2) {
        // Pulls the lower-right corner back onto the upper-left one, so a strip from 101 to 105
        // becomes 101 to 101.
        right.words[0] = (right.words[0] & ~(0xFFFu << 12)) | (right.xl() << 12);
        bottom.words[0] = (bottom.words[0] & ~0xFFFu) | bottom.yl();
    } else {
        // s is the upper, t the lower halfword; dsdx the upper, dtdy the lower.
        right.words[3] = (((right.words[3] >> 16) + 8u) & 0xFFFFu) << 16 | (right.words[3] & 0xFFFFu);
        right.words[5] &= 0xFFFFu;
        // The mask drops a carry, so 0xFFFC + 8 becomes 4 and s in the upper half stays untouched.
        bottom.words[3] = (bottom.words[3] & 0xFFFF0000u) | ((bottom.words[3] + 8u) & 0xFFFFu);
        bottom.words[5] &= 0xFFFF0000u;
    }
    for (const Rectangle* r : {&right, &bottom})
        for (std::uint32_t i = 0; i < 6; ++i) kesvara::set_span_word(ram, r->address + 4 * i, r->words[i]);
    return true;
}
