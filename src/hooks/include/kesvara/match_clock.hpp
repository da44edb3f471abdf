// The game's sense of time on the PC: the match clock shortened to the pace
// of the NTSC release, and the frame step that leaves out the second logic
// pass in high-resolution matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    Snapshot before_tick(std::span<const std::uint8_t> ram) const {
        Snapshot snapshot;
        if (!armed_ || ram.size() != ram_bytes) return snapshot;
        snapshot.sequence = sequence_;
        snapshot.first_units = half(ram, first_units_at);
        snapshot.second_units = half(ram, second_units_at);
        snapshot.first_ticks = half(ram, first_ticks_at);
        snapshot.second_ticks = half(ram, second_ticks_at);
        snapshot.valid = snapshot.first_ticks <= full_unit && snapshot.second_ticks <= full_unit;
        return snapshot;
    }
    // After the game's tick: counts each pair's wrap and writes 24 in place
    // of the game's 25 at every sixth one. False, changing nothing, when the
    // tick cannot be observed.
    bool after_tick(std::span<std::uint8_t> ram, const Snapshot& snapshot) {
        if (!armed_ || !snapshot.valid || snapshot.sequence != sequence_ || ram.size() != ram_bytes) return false;
        if (snapshot.first_ticks > full_unit || snapshot.second_ticks > full_unit) return false;
        const std::uint16_t first_ticks = half(ram, first_ticks_at);
        const std::uint16_t second_ticks = half(ram, second_ticks_at);
        if (first_ticks > full_unit || second_ticks > full_unit) return false;
        // Only a pair that stood at 0 ticks can have wrapped.
        if (snapshot.first_ticks == 0 && wrapped(snapshot.first_units, half(ram, first_units_at), first_ticks))
            advance(ram, first_phase_, first_ticks_at);
        if (snapshot.second_ticks == 0 && wrapped(snapshot.second_units, half(ram, second_units_at), second_ticks))
            advance(ram, second_phase_, second_ticks_at);
        ++sequence_;
        return true;
    }

private:
    static constexpr std::size_t ram_bytes = 0x800000u;
    // The counters' physical addresses (guest 0x8012DDD6 to 0x8012DDDC).
    static constexpr std::uint32_t first_units_at = 0x12DDD6u;
    static constexpr std::uint32_t first_ticks_at = 0x12DDD8u;
    static constexpr std::uint32_t second_units_at = 0x12DDDAu;
    static constexpr std::uint32_t second_ticks_at = 0x12DDDCu;
    // A unit lasts ticks 25 down to 0.
    static constexpr std::uint16_t full_unit = 25;
    static constexpr std::uint8_t cycle = 6;

    // Halfwords lie at their physical address XOR 2.
    static std::uint16_t half(std::span<const std::uint8_t> ram, std::uint32_t physical) {
        std::uint16_t value;
        std::memcpy(&value, ram.data() + (physical ^ 2u), 2);
        return value;
    }
    static void set_half(std::span<std::uint8_t> ram, std::uint32_t physical, std::uint16_t value) {
        std::memcpy(ram.data() + (physical ^ 2u), &value, 2);
    }
    // From 0 ticks into the next unit, with units left before and after.
    static bool wrapped(std::uint16_t units_before, std::uint16_t units_now, std::uint16_t ticks_now) {
        return units_before >= 2 && units_now == units_before - 1 && ticks_now == full_unit;
    }
    static void advance(std::span<std::uint8_t> ram, std::uint8_t& phase, std::uint32_t ticks_at) {
        phase = static_cast<std::uint8_t>((phase + 1) % cycle);
        if (phase == 0) set_half(ram, ticks_at, full_unit - 1);
    }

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
