#include "kesvara/match_clock.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kesvara/game_boot.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_patches.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t initialize_routine = 0x801DB94Cu;
constexpr std::uint32_t tick_routine = 0x801DC14Cu;
constexpr std::uint32_t frame_step_routine = 0x80000C30u;

constexpr std::uint32_t first_units = 0x8012DDD6u;
constexpr std::uint32_t first_ticks = 0x8012DDD8u;
constexpr std::uint32_t second_units = 0x8012DDDAu;
constexpr std::uint32_t second_ticks = 0x8012DDDCu;

// A unit lasts ticks 25 down to 0.
constexpr std::uint16_t full_unit = 25;
constexpr std::uint8_t cycle = 6;

void set_half(std::span<std::uint8_t> ram, std::uint32_t address, std::uint16_t value) {
    std::memcpy(ram.data() + ((address ^ 2u) - guest_ram_base), &value, 2);
}

// Whether the pair wrapped into its next unit on this tick.
bool wrapped(std::uint16_t units_before, std::uint16_t ticks_before, std::uint16_t units_now,
             std::uint16_t ticks_now) {
    return ticks_before == 0 && units_before >= 2 && units_now == units_before - 1 && ticks_now == full_unit;
}

std::once_flag warning;

[[noreturn]] void stop(const char* message) {
    runtime_message(message);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

constinit NtscMatchClock ntsc_match_clock;

bool NtscMatchClock::reset_after_init(std::span<const std::uint8_t> ram) {
    ++sequence_;
    armed_ = false;
    if (!is_guest_ram(ram)) return false;
    const std::uint16_t units = span_half(ram, first_units);
    if (units == 0 || span_half(ram, second_units) != units) return false;
    if (span_half(ram, first_ticks) != full_unit || span_half(ram, second_ticks) != full_unit) return false;
    armed_ = true;
    first_phase_ = 1;
    second_phase_ = 1;
    return true;
}

NtscMatchClock::Snapshot NtscMatchClock::before_tick(std::span<const std::uint8_t> ram) const {
    Snapshot snapshot;
    if (!armed_ || !is_guest_ram(ram)) return snapshot;
    snapshot.sequence = sequence_;
    snapshot.first_units = span_half(ram, first_units);
    snapshot.second_units = span_half(ram, second_units);
    snapshot.first_ticks = span_half(ram, first_ticks);
    snapshot.second_ticks = span_half(ram, second_ticks);
    snapshot.valid = snapshot.first_ticks <= full_unit && snapshot.second_ticks <= full_unit;
    return snapshot;
}

bool NtscMatchClock::after_tick(std::span<std::uint8_t> ram, const Snapshot& snapshot) {
    if (!armed_ || !snapshot.valid || snapshot.sequence != sequence_ || !is_guest_ram(ram)) return false;
    if (snapshot.first_ticks > full_unit || snapshot.second_ticks > full_unit) return false;
    const std::uint16_t first_ticks_now = span_half(ram, first_ticks);
    const std::uint16_t second_ticks_now = span_half(ram, second_ticks);
    if (first_ticks_now > full_unit || second_ticks_now > full_unit) return false;

    struct Pair {
        std::uint8_t& phase;
        std::uint32_t ticks_address;
        bool wrapped;
    };
    const std::array<Pair, 2> pairs{{
        {first_phase_, first_ticks,
         wrapped(snapshot.first_units, snapshot.first_ticks, span_half(ram, first_units), first_ticks_now)},
        {second_phase_, second_ticks,
         wrapped(snapshot.second_units, snapshot.second_ticks, span_half(ram, second_units), second_ticks_now)},
    }};
    for (const Pair& pair : pairs) {
        if (!pair.wrapped) continue;
        pair.phase = static_cast<std::uint8_t>((pair.phase + 1) % cycle);
        if (pair.phase == 0) set_half(ram, pair.ticks_address, full_unit - 1);
    }
    ++sequence_;
    return true;
}

void initialize_ntsc_match_clock(std::uint8_t* rdram, guest_context* ctx) {
    run_original_guest(initialize_routine, rdram, ctx);
    if (!ntsc_match_clock.reset_after_init({rdram, guest_ram_bytes}))
        stop("Original PAL match-clock initialization differs from its verified layout");
}

void tick_ntsc_match_clock(std::uint8_t* rdram, guest_context* ctx) {
    const NtscMatchClock::Snapshot snapshot = ntsc_match_clock.before_tick({rdram, guest_ram_bytes});
    run_original_guest(tick_routine, rdram, ctx);
    if (ntsc_match_clock.after_tick({rdram, guest_ram_bytes}, snapshot)) return;
    std::call_once(warning, [] {
        std::fputs("[Timing] Match-clock observation unavailable; retaining original clock state.\n", stderr);
        std::fflush(stderr);
    });
}

std::span<const HookHandler> timing_hook_handlers() {
    static const auto rows = [] {
        struct Rows {
            std::array<HookHandler, 3> handlers;
            std::size_t count = 0;
        } out;
        out.handlers[out.count++] = {initialize_routine, initialize_ntsc_match_clock};
        out.handlers[out.count++] = {tick_routine, tick_ntsc_match_clock};
        // Without its patch the frame step's row stays empty: the game's own
        // frame step answers.
        if (guest_function* pace = pal_native_frame_pace_patch()) out.handlers[out.count++] = {frame_step_routine, pace};
        return out;
    }();
    return {rows.handlers.data(), rows.count};
}

}  // namespace kesvara
