/*
 * Reads the display-list pointer and the screen state from guest RAM and accepts them when they
 * hold known values; a refused pointer gives three zeros, so callers test the end for 0.
 */
#include "kesvara/pal_gfx.hpp"

#include "kesvara/guest_span.hpp"
#include "pal_state.hpp"

namespace kesvara {

PalGfxBounds pal_gfx_bounds(std::span<const std::uint8_t> ram) {
    if (!is_guest_ram(ram)) return {0, 0, 0};
    const std::uint32_t base = span_word(ram, pal_state::gfx_base);
    if (base != 0x800D0320u && base != 0x800E0380u) return {0, 0, 0};
    const std::uint32_t head = span_word(ram, pal_gfx_pointer);
    // With base 0x800D0320, an 8-byte aligned head from 0x800D0328 to 0x800E0328 passes.
    if (head < base + 8 || (head & 0xFF800007u) != 0x80000000u || head > base + 0x10008u) return {0, 0, 0};
    return {base + 8, base + 0x10008u, head};
}

bool pal_low_resolution_screen(std::span<const std::uint8_t> ram) {
    return is_guest_ram(ram) && span_word(ram, pal_state::state_pointer) == pal_state::main_state &&
           span_byte(ram, pal_state::high_resolution_flag) == 0 &&
           span_word(ram, pal_state::screen_size) == pal_state::low_resolution_size;
}

}  // namespace kesvara
