// The game state the football stage hooks read in a match, written into
// synthetic guest memory: the four controller records (each pointing at its
// port's pad sample and holding the button masks of controller type 0), the
// four pad samples, the match overlay's normalisation table, and a stack
// pointer and context for one stage call.
#pragma once

#include <array>
#include <cstdint>

#include "guest/guest.h"
#include "support/synthetic_guest_ram.hpp"

namespace test_support {

inline constexpr std::uint32_t football_records = 0x80127468u;
inline constexpr std::uint32_t football_record_size = 168;
inline constexpr std::uint32_t football_samples = 0x8013B454u;
inline constexpr std::uint32_t football_normalization = 0x801D9A70u;
// A stack pointer inside the game's stack, a multiple of 8.
inline constexpr std::uint32_t football_sp = 0x800A2000u;

inline constexpr std::uint32_t football_record(unsigned port) {
    return football_records + football_record_size * port;
}
inline constexpr std::uint32_t football_sample(unsigned port) { return football_samples + 10 * port; }

// The six button masks of the game's controller types 0 to 2.
inline constexpr std::array<std::array<std::uint16_t, 6>, 3> football_profiles{{
    {0x0001, 0x0008, 0x0004, 0x8000, 0x4000, 0x0002},
    {0x0001, 0x0008, 0x4000, 0x8000, 0x0002, 0x0004},
    {0x8000, 0x4000, 0x0002, 0x0004, 0x0008, 0x0001},
}};
inline constexpr std::array<std::uint16_t, 6> football_normalization_values{0x8000, 0x4000, 0x0002,
                                                                            0x0004, 0x0008, 0x0001};

inline void set_football_profile(SyntheticGuestRam& ram, unsigned port, const std::array<std::uint16_t, 6>& halves) {
    for (std::uint32_t i = 0; i < 6; ++i) ram.set_half(football_record(port) + 0x72 + 2 * i, halves[i]);
}

// Port k's pad sample: bytes 0x10 * k + i, the held halfword `held` and the
// newly pressed one `pressed` (the game's own buttons).
inline void set_football_sample(SyntheticGuestRam& ram, unsigned port, std::uint16_t held, std::uint16_t pressed) {
    for (std::uint32_t i = 0; i < 10; ++i)
        ram.set_byte(football_sample(port) + i, static_cast<std::uint8_t>(0x10 * port + i + 1));
    ram.set_half(football_sample(port) + 2, held);
    ram.set_half(football_sample(port) + 4, pressed);
}

// Every record pointing at its own sample under controller type 0, each
// sample holding Start and D-up of its own plus the game's A and C-down, the
// normalisation table in place.
inline void set_football_match(SyntheticGuestRam& ram) {
    for (unsigned port = 0; port < 4; ++port) {
        ram.set_word(football_record(port) + 0x24, football_sample(port));
        set_football_profile(ram, port, football_profiles[0]);
        set_football_sample(ram, port, 0x1800 | 0x8004, 0x1000 | 0x0004);
    }
    for (std::uint32_t i = 0; i < 6; ++i)
        ram.set_half(football_normalization + 2 * i, football_normalization_values[i]);
}

// A stage call's context: a0 the port's record, sp the game stack's pointer,
// both sign-extended as the console keeps them.
inline guest_context football_context(unsigned port, std::uint32_t sp = football_sp) {
    guest_context ctx{};
    ctx.r4 = 0xFFFFFFFF00000000ull | football_record(port);
    ctx.r29 = 0xFFFFFFFF00000000ull | sp;
    return ctx;
}

}  // namespace test_support
