// A stand-in for a game drawing routine in the drawing fuzzers: it appends
// one 8-byte command at the display list's head and moves the head past it.
#pragma once

#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/guest_span.hpp"

namespace fuzz {

inline constexpr std::uint32_t gfx_head_word = 0x8009E0C8u;

inline void append_one(std::uint8_t* rdram, guest_context*) {
    const std::span<std::uint8_t> ram(rdram, kesvara::guest_ram_bytes);
    const std::uint32_t head = kesvara::span_word(ram, gfx_head_word);
    kesvara::set_span_word(ram, head, 0xF0000000u);
    kesvara::set_span_word(ram, head + 4, 0);
    kesvara::set_span_word(ram, gfx_head_word, head + 8);
}

}  // namespace fuzz
