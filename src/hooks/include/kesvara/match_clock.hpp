// The game's sense of time on the PC: the match clock shortened to the pace
// of the NTSC release, and the frame step that leaves out the second logic
// pass in high-resolution matches.
#pragma once

#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/game_profile.hpp"

namespace kesvara {

// Shortens every sixth unit of each of the game's two match-clock pairs by
// one tick. Works on a span over guest RAM from physical address 0; any span
// but the whole 8 MiB is refused. Only one guest thread runs at a time, so
// the process-wide instance has no lock.
class NtscMatchClock {
public:
    // The four counters before one tick, tied to the tick by the sequence.
    struct Snapshot {
        std::uint16_t first_units = 0;
        std::uint16_t second_units = 0;
        std::uint16_t first_ticks = 0;
        std::uint16_t second_ticks = 0;
        std::uint64_t sequence = 0;
        bool valid = false;
    };

    constexpr NtscMatchClock() = default;

    // Re-arms from the clock the game has just initialised: true (armed, both
    // phases back at 1) when both pairs hold the same non-zero units and 25
    // ticks; false (disarmed) otherwise.
    bool reset_after_init(std::span<const std::uint8_t> ram);
    // The counters before a tick; invalid when not armed, the span is not the
    // whole RAM, or a tick count is above 25.
    Snapshot before_tick(std::span<const std::uint8_t> ram) const;
    // After the game's tick: counts each pair's wrap and writes 24 in place
    // of the game's 25 at every sixth one. False, changing nothing, when the
    // tick cannot be observed.
    bool after_tick(std::span<std::uint8_t> ram, const Snapshot& snapshot);

private:
    std::uint8_t first_phase_ = 1;
    std::uint8_t second_phase_ = 1;
    std::uint64_t sequence_ = 0;
    bool armed_ = false;
};

// The process's adjuster, driven by the two hooks below.
extern NtscMatchClock ntsc_match_clock;

// Around the game's match-clock initialisation at 0x801DB94C: re-arms the
// adjuster; a clock the game left in another layout stops the program.
void initialize_ntsc_match_clock(std::uint8_t* rdram, guest_context* ctx);
// Around the game's match-clock tick at 0x801DC14C: shortens every sixth unit;
// a tick it cannot observe leaves the game's clock and is reported once.
void tick_ntsc_match_clock(std::uint8_t* rdram, guest_context* ctx);

// The handlers of the timing rows: the two clock hooks, and the frame step
// when the build carries its patch.
std::span<const HookHandler> timing_hook_handlers();

}  // namespace kesvara
